/*
 * Tests GrantDirectoryAccess: each refusal returns its errno code, also sets errno to it and
 * leaves the folder's mode as it was. As root, a grant gives the folder to the other account with
 * mode 0700, and granting again returns 0; without root, giving it away must fail with EPERM and
 * change nothing.
 */
#include "platform/FolderRights.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

struct TempFolder {
    TempFolder()
    {
        char tmpl[] = "/tmp/kvt-rights-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempFolder() { fs::remove_all(path); }
    fs::path path;
};

struct stat Stat(const fs::path& p)
{
    struct stat st {};
    // lstat, so a link would be reported as itself; when it fails the zeroed stat is returned.
    lstat(p.c_str(), &st);
    return st;
}

// An account other than the one running the test, when there is one.
std::string OtherAccount()
{
    // Tries these names in order and skips one that is the running user, as when the test runs as
    // nobody.
    for (const char* name : {"postgres", "nobody"}) {
        passwd* pw = getpwnam(name);
        if (pw && pw->pw_uid != geteuid())
            return name;
    }
    return "";
}

}  // namespace

TEST(FolderRights, RefusalsChangeNothing)
{
    TempFolder tmp;
    // dir holds a subfolder, so granting it is refused with ENOTEMPTY; its 0755 mode is what every
    // case must leave unchanged.
    fs::create_directory(tmp.path / "dir");
    chmod((tmp.path / "dir").c_str(), 0755);
    fs::create_directory(tmp.path / "dir" / "someone's");
    fs::create_directory_symlink(tmp.path / "dir", tmp.path / "link");
    std::string me = getpwuid(geteuid())->pw_name;
    struct Case {
        const char* what;
        fs::path path;
        std::string account;
        int code;
    } cases[] = {
        {"no account known", tmp.path / "dir", "", ENOENT},
        {"no such account", tmp.path / "dir", "kvt_no_such_account", ENOENT},
        {"no such folder", tmp.path / "missing", me, ENOENT},
        {"a link to a folder", tmp.path / "link", me, ENOTDIR},
        {"a folder that holds files", tmp.path / "dir", me, ENOTEMPTY},
    };
    for (const Case& c : cases) {
        // Cleared first, so the check proves that the call itself set errno.
        errno = 0;
        EXPECT_EQ(GrantDirectoryAccess(c.path.string(), c.account), c.code) << c.what;
        EXPECT_EQ(errno, c.code) << c.what;
        EXPECT_EQ(Stat(tmp.path / "dir").st_mode & 07777, 0755u) << c.what;
    }
}

TEST(FolderRights, FolderGoesToTheAccountClosedToOthers)
{
    std::string other = OtherAccount();
    if (other.empty())
        GTEST_SKIP() << "no second account on this machine";
    TempFolder tmp;
    // 0777 lets the checks show both that a refusal leaves the mode alone and that a grant narrows
    // it to 0700.
    chmod(tmp.path.c_str(), 0777);
    int code = GrantDirectoryAccess(tmp.path.string(), other);
    struct stat st = Stat(tmp.path);
    if (geteuid() != 0) {
        EXPECT_EQ(code, EPERM);  // may not give it away: left as it was
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_EQ(st.st_mode & 07777, 0777u);
        return;
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(st.st_uid, getpwnam(other.c_str())->pw_uid);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(GrantDirectoryAccess(tmp.path.string(), other), 0);  // already so
}
