/*
 * Tests that MountTypeOf takes the filesystem type from mountinfo text for the longest mount point
 * that matches the path on whole path parts. It also checks that IsNetworkFsType sorts those
 * types, and that IsNetworkPath says false for local, missing and empty paths.
 */
#include "platform/NetworkPath.h"

#include <gtest/gtest.h>

TEST(NetworkPath, MountTypeOfTheLongestMatchingMountPoint)
{
    // These are lines in the /proc/self/mountinfo format: the fifth field is the mount point, with
    // a space written as \040, and the type comes after " - ".
    const std::string mountinfo =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "30 22 0:40 / /mnt/share rw - cifs //server/share rw\n"
        "31 22 0:41 / /mnt/share\\040two rw master:3 - nfs4 server:/x rw\n"
        "32 30 0:42 / /mnt/share/local rw - tmpfs tmpfs rw\n"
        "33 22 0:43 / /home/u/remote rw - fuse.sshfs u@h:/ rw\n";
    // "/mnt/sharex" falls back to "/" because a match counts only at a path part boundary;
    // "/mnt/share/local/in" gets tmpfs, from the longer mount nested inside the cifs one.
    struct Case {
        const char* path;
        const char* type;
        bool network;
    } cases[] = {
        {"/var/inbox", "ext4", false},          {"/mnt/share", "cifs", true},
        {"/mnt/share/inbox", "cifs", true},     {"/mnt/share two/inbox", "nfs4", true},
        {"/mnt/sharex", "ext4", false},         {"/mnt/share/local/in", "tmpfs", false},
        {"/home/u/remote/in", "fuse.sshfs", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MountTypeOf(mountinfo, c.path), c.type) << c.path;
        EXPECT_EQ(IsNetworkFsType(MountTypeOf(mountinfo, c.path)), c.network) << c.path;
    }
}

TEST(NetworkPath, LocalFoldersAndEmptyPath)
{
    EXPECT_FALSE(IsNetworkPath(""));
    EXPECT_FALSE(IsNetworkPath("/tmp"));
    EXPECT_FALSE(IsNetworkPath("/no/such/folder"));
}
