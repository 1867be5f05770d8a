// Files of an inbox: taken only as regular files with one name, never
// through a link, and asked whether a writer still has them open; removed
// only when the name still names the file read, through a removal folder
// nobody else can name or enter.
#include "platform/DebugPrint.h"
#include "platform/InboxFile.h"
#include "platform/FileDescriptor.h"
#include "platform/FileDigest.h"
#include "testsupport/Files.h"
#include "testsupport/UnixAccount.h"
#include "testsupport/WriterProcess.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

namespace fs = std::filesystem;

TEST(InboxFile, OnlyARegularFileWithOneNameOpens)
{
    ScopedTempFolder tmp{"kvt-inboxfile"};
    const std::string dir = tmp.Path();
    std::ofstream(dir + "plain") << "r";
    std::ofstream(dir + "twice") << "r";
    fs::create_hard_link(dir + "twice", dir + "twice.2");
    fs::create_symlink(dir + "plain", dir + "link");
    mkfifo((dir + "fifo").c_str(), 0600);
    fs::create_directory(dir + "folder");
    struct Case {
        const char* name;
        int error;  // 0: opens
    };
    for (const Case& c : {Case{"plain", 0}, Case{"twice", EMLINK}, Case{"link", ELOOP}, Case{"fifo", EINVAL},
                          Case{"folder", EINVAL}, Case{"missing", ENOENT}}) {
        SCOPED_TRACE(c.name);
        errno = 0;
        int fd = OpenInboxFile(dir + c.name);
        EXPECT_EQ(fd >= 0, c.error == 0);
        if (fd >= 0)
            close(fd);
        else
            EXPECT_EQ(errno, c.error);
        struct stat st;
        EXPECT_EQ(IsOwnRegularFile(dir + c.name, st), c.error == 0);
    }
}

TEST(InboxFile, AWriterProcessHoldingTheFileOpenIsSeenUntilItCloses)
{
    ScopedTempFolder tmp{"kvt-inboxfile"};
    const std::string path = tmp.Path() + "r.dat";
    std::ofstream(path) << "first half";
    int fd = OpenInboxFile(path);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_FALSE(IsOpenForWriting(fd));
    EXPECT_FALSE(OpenForWritingByVisibleProcess(st.st_dev, st.st_ino));
    {
        WriterProcess writer(path);
        EXPECT_TRUE(IsOpenForWriting(fd));
        // Where no lease may be taken, the processes' open files tell.
        EXPECT_TRUE(OpenForWritingByVisibleProcess(st.st_dev, st.st_ino));
        writer.Write(", second half");
        // A reader does not count.
        int reader = open(path.c_str(), O_RDONLY);
        writer.Close();
        EXPECT_FALSE(IsOpenForWriting(fd));
        EXPECT_FALSE(OpenForWritingByVisibleProcess(st.st_dev, st.st_ino));
        close(reader);
    }
    close(fd);
    EXPECT_EQ(ReadWholeFile(path), "first half, second half");
}

namespace {
// What stands at path, by lstat: its type and inode; "" for nothing.
std::string Standing(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return "";
    return std::to_string(st.st_mode & S_IFMT) + ":" + std::to_string(st.st_ino);
}

// The names in dir, sorted.
std::set<std::string> Names(const std::string& dir)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

// A file of inbox and its identity, as the loader read it.
struct Loaded {
    std::string name;
    struct stat st;
    std::string digest;
    int64_t born;
};

Loaded WriteLoaded(const std::string& inbox, const std::string& name)
{
    std::ofstream(inbox + name) << "loaded";
    Loaded l{name, {}, {}, 0};
    EXPECT_EQ(lstat((inbox + name).c_str(), &l.st), 0);
    const FileDescriptor fd(open((inbox + name).c_str(), O_RDONLY | O_CLOEXEC));
    PrefixDigests digests;
    EXPECT_TRUE(DigestPrefixes(fd, {l.st.st_size}, digests));
    l.digest = digests[l.st.st_size];
    l.born = FileBirth(fd);
    return l;
}

RemoveResult Remove(const std::string& inbox, const Loaded& l, std::string& keptAs)
{
    return RemoveInboxFile(inbox, l.name, {l.st.st_dev, l.st.st_ino, l.st.st_size, l.digest, l.born}, keptAs);
}
}  // namespace

TEST(InboxFile, WhateverStandsInTheInboxUnderAnyNameIsNeitherFollowedNorInTheWay)
{
    ScopedTempFolder tmp{"kvt-inboxfile"};
    // A folder outside the inbox, with a file of the loaded file's name.
    const std::string outside = tmp.Path() + "outside/";
    fs::create_directory(outside);
    chmod(outside.c_str(), 0700);
    std::ofstream(outside + "r.dat") << "outside";
    struct Blocker {
        const char* kind;
        std::function<void(const std::string&)> make;
    };
    const std::vector<Blocker> blockers = {
        {"link to a folder", [&](const std::string& at) { fs::create_directory_symlink(outside, at); }},
        {"FIFO", [](const std::string& at) { mkfifo(at.c_str(), 0600); }},
        {"file", [](const std::string& at) { std::ofstream(at) << "x"; }},
        // Ours, but others may write into it: no removal folder.
        {"folder open to others",
         [](const std::string& at) {
             fs::create_directory(at);
             chmod(at.c_str(), 0777);
             std::ofstream(at + "/r.dat") << "planted";
         }},
    };
    // The old fixed name and one that looks like a fresh one.
    for (const char* name : {".KVTDBConverter", ".KVTDBConverter.Qx7Zp2"}) {
        for (const Blocker& b : blockers) {
            SCOPED_TRACE(std::string(name) + ", " + b.kind);
            const std::string inbox = tmp.Path() + "inbox/";
            fs::create_directory(inbox);
            b.make(inbox + name);
            const std::string before = Standing(inbox + name);
            Loaded l = WriteLoaded(inbox, "r.dat");
            std::string keptAs;
            EXPECT_EQ(Remove(inbox, l, keptAs), RemoveResult::Removed);
            EXPECT_TRUE(InboxFileGone(inbox + "r.dat"));
            RestoreInboxFiles(inbox);
            EXPECT_EQ(Names(inbox), std::set<std::string>{name});
            EXPECT_EQ(Standing(inbox + name), before);
            EXPECT_TRUE(InboxFileGone(inbox + "r.dat"));
            EXPECT_EQ(ReadWholeFile(outside + "r.dat"), "outside");
            fs::remove_all(inbox);
        }
    }
}

TEST(InboxFile, AnotherUsersFolderUnderAnyNameIsNeitherFollowedNorInTheWay)
{
    if (!RootTestsAllowed())
        GTEST_SKIP() << "creates an account: only as root with KVT_ROOT_TESTS=1";
    ScopedUnixAccount account("kvtinbox");
    ScopedTempFolder tmp{"kvt-inboxfile"};
    chmod(tmp.Path().c_str(), 0755);
    // The loader is nobody; the inbox is open to every writer.
    const std::string inbox = tmp.Path() + "inbox/";
    fs::create_directory(inbox);
    chmod(inbox.c_str(), 01777);
    for (const char* name : {".KVTDBConverter", ".KVTDBConverter.Qx7Zp2"}) {
        const std::string at = inbox + name;
        fs::create_directory(at);
        std::ofstream(at + "/r.dat") << "hers";
        ASSERT_EQ(chown((at + "/r.dat").c_str(), account.Uid(), account.Gid()), 0);
        ASSERT_EQ(chown(at.c_str(), account.Uid(), account.Gid()), 0);
        chmod(at.c_str(), 0700);
    }
    ASSERT_EQ(seteuid(65534), 0);
    Loaded l = WriteLoaded(inbox, "r.dat");
    std::string keptAs;
    const RemoveResult removed = Remove(inbox, l, keptAs);
    const bool gone = InboxFileGone(inbox + "r.dat");
    RestoreInboxFiles(inbox);
    const bool stillGone = InboxFileGone(inbox + "r.dat");
    ASSERT_EQ(seteuid(0), 0);
    EXPECT_EQ(removed, RemoveResult::Removed);
    EXPECT_TRUE(gone);
    EXPECT_TRUE(stillGone);
    EXPECT_EQ(Names(inbox), (std::set<std::string>{".KVTDBConverter", ".KVTDBConverter.Qx7Zp2"}));
    for (const char* name : {".KVTDBConverter", ".KVTDBConverter.Qx7Zp2"})
        EXPECT_EQ(ReadWholeFile(inbox + name + "/r.dat"), "hers");
}

TEST(InboxFile, ARemovalFolderSwappedBetweenStepsBringsNothingIn)
{
    // A writer renames the removal folder away as soon as the loaded name
    // is in it and leaves a link to her folder under its name; in the second
    // case the loaded file had been replaced already and the name is taken
    // again, so that the other file goes back under another name.
    for (bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced" : "loaded file");
        ScopedTempFolder tmp{"kvt-inboxfile"};
        const std::string outside = tmp.Path() + "outside/", inbox = tmp.Path() + "inbox/";
        fs::create_directory(outside);
        fs::create_directory(inbox);
        std::ofstream(outside + "r.dat") << "outside";
        Loaded l = WriteLoaded(inbox, "r.dat");
        if (replaced) {
            std::ofstream(inbox + ".new") << "replacement";
            fs::rename(inbox + ".new", inbox + "r.dat");
        }
        std::string removal;
        auto previous = SetDebugPrintSink([&](const std::string& line) {
            const std::string mark = " checked in ";
            size_t at = line.find(mark);
            if (!line.starts_with("inbox: ") || at == std::string::npos)
                return;
            removal = line.substr(at + mark.size());
            fs::rename(inbox + removal, inbox + ".moved");
            fs::create_directory_symlink(outside, inbox + removal);
            if (replaced)
                std::ofstream(inbox + "r.dat") << "new";
        });
        std::string keptAs;
        const RemoveResult result = Remove(inbox, l, keptAs);
        SetDebugPrintSink(previous);
        ASSERT_FALSE(removal.empty());
        EXPECT_TRUE(removal.starts_with(".KVTDBConverter."));
        EXPECT_TRUE(fs::is_empty(inbox + ".moved"));
        EXPECT_EQ(ReadWholeFile(outside + "r.dat"), "outside");
        EXPECT_EQ(Names(outside), std::set<std::string>{"r.dat"});
        fs::remove(inbox + removal);
        if (replaced) {
            EXPECT_EQ(result, RemoveResult::Replaced);
            EXPECT_EQ(keptAs, inbox + "r.dat.1");
            EXPECT_EQ(ReadWholeFile(inbox + "r.dat"), "new");
            EXPECT_EQ(ReadWholeFile(inbox + "r.dat.1"), "replacement");
            EXPECT_EQ(Names(inbox), (std::set<std::string>{".moved", "r.dat", "r.dat.1"}));
        } else {
            EXPECT_EQ(result, RemoveResult::Removed);
            EXPECT_EQ(Names(inbox), std::set<std::string>{".moved"});
        }
    }
}

TEST(InboxFile, ALoadedFileIsRemovedOnlyAtTheLengthReadWithNoWriterAtIt)
{
    ScopedTempFolder tmp{"kvt-inboxfile"};
    const std::string inbox = tmp.Path();
    struct Case {
        const char* name;
        // What a writer does once the file is in the removal folder (or, with
        // checked, once its bytes were checked there), by a descriptor it
        // opened before: adds to it, rewrites it (bytes of its own from the
        // start, the length they take), or still holds it open.
        bool adds;
        const char* rewrites;
        bool holds;
        RemoveResult result;
        bool checked = false;
    };
    const Case cases[] = {
        {"as read", false, nullptr, false, RemoveResult::Removed},
        {"grown in the removal folder", true, nullptr, false, RemoveResult::Grown},
        {"still open for writing", false, nullptr, true, RemoveResult::Writing},
        {"rewritten, the same length", false, "LOADED", false, RemoveResult::Rewritten},
        {"rewritten, shorter", false, "new", false, RemoveResult::Rewritten},
        {"rewritten, longer", false, "new bytes", false, RemoveResult::Rewritten},
        // Its writer was at it all along: it stays, as it is.
        {"rewritten, the same length, once its bytes were checked", false, "LOADED", false, RemoveResult::Writing,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Loaded l = WriteLoaded(inbox, "r.dat");
        const int writer = open((inbox + "r.dat").c_str(), O_WRONLY | (c.rewrites ? 0 : O_APPEND) | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        bool open = true;
        bool wrote = false;
        auto previous = SetDebugPrintSink([&](const std::string& line) {
            if (line.find(c.checked ? " holds the bytes read" : " checked in ") == std::string::npos)
                return;
            wrote = true;
            if (c.adds) {
                EXPECT_EQ(write(writer, "more", 4), 4);
            }
            if (c.rewrites) {
                EXPECT_EQ(ftruncate(writer, 0), 0);
                EXPECT_EQ(pwrite(writer, c.rewrites, strlen(c.rewrites), 0),
                          static_cast<ssize_t>(strlen(c.rewrites)));
            }
            if (!c.holds) {
                close(writer);
                open = false;
            }
        });
        std::string keptAs;
        EXPECT_EQ(Remove(inbox, l, keptAs), c.result);
        SetDebugPrintSink(previous);
        if (open)
            close(writer);
        // What stays is back under its name, all of it.
        EXPECT_EQ(fs::exists(inbox + "r.dat"), c.result != RemoveResult::Removed);
        if (c.result != RemoveResult::Removed) {
            EXPECT_EQ(ReadWholeFile(inbox + "r.dat"),
                      !wrote ? "loaded" : c.rewrites ? c.rewrites : c.adds ? "loadedmore" : "loaded");
        }
        EXPECT_EQ(Names(inbox),
                  c.result != RemoveResult::Removed ? std::set<std::string>{"r.dat"} : std::set<std::string>{});
        fs::remove(inbox + "r.dat");
    }
}

TEST(InboxFile, TheSameBytesWrittenAgainUnderTheNameAreNotTheFileRead)
{
    // The file read is deleted and a copy of it dropped under its name as
    // its removal begins: the copy, maybe under the freed inode, is another
    // arrival, and stays.
    ScopedTempFolder tmp{"kvt-inboxfile"};
    const std::string inbox = tmp.Path();
    const Loaded l = WriteLoaded(inbox, "r.dat");
    auto previous = SetDebugPrintSink([&](const std::string& line) {
        if (!line.starts_with("inbox: removing "))
            return;
        fs::remove(inbox + "r.dat");
        std::ofstream(inbox + "r.dat") << "loaded";
    });
    std::string keptAs;
    EXPECT_EQ(Remove(inbox, l, keptAs), RemoveResult::Replaced);
    SetDebugPrintSink(previous);
    EXPECT_EQ(keptAs, inbox + "r.dat");
    EXPECT_EQ(ReadWholeFile(inbox + "r.dat"), "loaded");
    EXPECT_EQ(Names(inbox), std::set<std::string>{"r.dat"});
}

TEST(InboxFile, AnArrivalKeepsItsKeyThroughOurMovesAndACopyDroppedAgainHasAnother)
{
    ScopedTempFolder tmp{"kvt-inboxfile"};
    const std::string inbox = tmp.Path();
    const std::string scope = InboxScope(inbox);
    ASSERT_FALSE(scope.empty());
    auto key = [&](const std::string& path) {
        const int fd = OpenInboxFile(path);
        std::string k = fd < 0 ? "" : ArrivalKey(scope, fd);
        if (fd >= 0)
            close(fd);
        return k;
    };
    std::ofstream(inbox + "a.dat") << "same";
    const std::string first = key(inbox + "a.dat");
    ASSERT_TRUE(first.starts_with(scope));
    // Taken into a removal folder and put back, it is the same arrival; the
    // inbox holds it there too.
    const std::string left = inbox + ".KVTDBConverter.q1W2e3/";
    fs::create_directory(left);
    chmod(left.c_str(), 0700);
    fs::rename(inbox + "a.dat", left + "a.dat");
    std::vector<std::string> arrivals;
    ASSERT_TRUE(InboxArrivals(inbox, scope, arrivals));
    EXPECT_EQ(arrivals, std::vector<std::string>{first});
    RestoreInboxFiles(inbox);
    EXPECT_EQ(key(inbox + "a.dat"), first);
    // The same bytes under the same name once it was removed: another one.
    fs::remove(inbox + "a.dat");
    std::ofstream(inbox + "a.dat") << "same";
    EXPECT_NE(key(inbox + "a.dat"), first);
    arrivals.clear();
    ASSERT_TRUE(InboxArrivals(inbox, scope, arrivals));
    EXPECT_EQ(arrivals, std::vector<std::string>{key(inbox + "a.dat")});
    EXPECT_NE(InboxScope(left), scope);
}

TEST(InboxFile, AFileARemovalLeftBehindIsNotGoneUntilItIsBackUnderItsName)
{
    ScopedTempFolder tmp{"kvt-inboxfile"};
    const std::string inbox = tmp.Path();
    // Killed twice with a file in the removal folder; the second one's name
    // is then taken by a new file.
    const std::string first = inbox + ".KVTDBConverter.a1B2c3/", second = inbox + ".KVTDBConverter.Zz09Yy/";
    for (const std::string& left : {first, second}) {
        fs::create_directory(left);
        chmod(left.c_str(), 0700);
    }
    std::ofstream(first + "a.dat") << "a";
    std::ofstream(second + "b.dat") << "b";
    EXPECT_FALSE(InboxFileGone(inbox + "a.dat"));
    EXPECT_FALSE(InboxFileGone(inbox + "b.dat"));
    EXPECT_TRUE(InboxFileGone(inbox + "c.dat"));
    std::ofstream(inbox + "b.dat") << "new b";

    RestoreInboxFiles(inbox);
    EXPECT_EQ(ReadWholeFile(inbox + "a.dat"), "a");
    EXPECT_EQ(ReadWholeFile(inbox + "b.dat"), "new b");
    EXPECT_EQ(ReadWholeFile(second + "b.dat"), "b");
    EXPECT_EQ(Names(inbox), (std::set<std::string>{"a.dat", "b.dat", ".KVTDBConverter.Zz09Yy"}));

    fs::remove(inbox + "b.dat");
    EXPECT_FALSE(InboxFileGone(inbox + "b.dat"));
    RestoreInboxFiles(inbox);
    EXPECT_EQ(ReadWholeFile(inbox + "b.dat"), "b");
    EXPECT_EQ(Names(inbox), (std::set<std::string>{"a.dat", "b.dat"}));
}

TEST(InboxFile, ALeftRemovalFolderAWriterRenamesKeepsItsFileNotGone)
{
    if (!RootTestsAllowed())
        GTEST_SKIP() << "creates an account: only as root with KVT_ROOT_TESTS=1";
    ScopedUnixAccount account("kvtrename");
    ScopedTempFolder tmp{"kvt-inboxfile"};
    chmod(tmp.Path().c_str(), 0755);
    // Every writer may rename what stands in the inbox (no sticky bit), a
    // killed loader's removal folder among it.
    const std::string inbox = tmp.Path() + "inbox/", left = inbox + ".KVTDBConverter.a1B2c3";
    fs::create_directory(inbox);
    chmod(inbox.c_str(), 0777);
    fs::create_directory(left);
    chmod(left.c_str(), 0700);
    std::ofstream(left + "/a.dat") << "loaded";
    auto renameAsWriter = [&](const std::string& from, const std::string& to) {
        pid_t pid = fork();
        if (pid == 0) {
            const gid_t gid = account.Gid();
            _exit(setgroups(1, &gid) == 0 && setgid(gid) == 0 && setuid(account.Uid()) == 0 &&
                          rename(from.c_str(), to.c_str()) == 0
                      ? 0
                      : 1);
        }
        int status = -1;
        return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    // Out of the pattern while the loader asks, back once it has: a file
    // said gone would be forgotten by the journal and loaded again.
    ASSERT_TRUE(renameAsWriter(left, inbox + "elsewhere"));
    EXPECT_FALSE(InboxFileGone(inbox + "a.dat"));
    RestoreInboxFiles(inbox);
    EXPECT_EQ(ReadWholeFile(inbox + "elsewhere/a.dat"), "loaded");
    ASSERT_TRUE(renameAsWriter(inbox + "elsewhere", left));
    RestoreInboxFiles(inbox);
    EXPECT_EQ(ReadWholeFile(inbox + "a.dat"), "loaded");
    EXPECT_EQ(Names(inbox), std::set<std::string>{"a.dat"});
}
