// The mount table parser and the kinds of file systems.
#include "mount/MountTable.h"

#include <gtest/gtest.h>

#include <sys/sysmacros.h>

namespace {

// Lines in the form of /proc/self/mountinfo. The fields before the lone "-" vary in number
// ("shared:5 master:1" on one line, none on the others), so the type can only be found by looking
// for the "-". A blank in a path is written as the octal escape \040.
const char* const kMountInfo =
    "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
    "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
    "29 28 0:26 / /mnt/with\\040blank ro,relatime shared:5 master:1 - tmpfs none ro\n"
    "30 28 0:40 / /net rw - autofs /etc/auto.net rw\n"
    "31 30 0:41 / /net/server rw - nfs4 server:/ rw\n"
    "32 28 254:0 /srv /bound rw - ext4 /dev/vda rw\n"
    "this line is not a mount\n"
    "33 28 0:50 / /over rw - tmpfs a rw\n"
    "34 28 0:51 / /over rw - ext4 /dev/vdb rw\n";

TEST(MountTable, ParsesMountInfo) {
    const fsscan::MountTable table = fsscan::MountTable::parse(kMountInfo);
    // Nine lines, of which one is skipped without spoiling the rest. Both mounts on /over are
    // kept.
    ASSERT_EQ(table.mounts().size(), 8u);
    // Paths are unescaped and end in a slash, and lookups have to use that form.
    const fsscan::Mount* blank = table.mountAt("/mnt/with blank/");
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(blank->type, "tmpfs");
    EXPECT_FALSE(blank->pseudo);
    EXPECT_TRUE(table.mountAt("/proc/")->pseudo);
    EXPECT_TRUE(table.mountAt("/net/")->automount);
    EXPECT_TRUE(table.mountAt("/net/server/")->network);
    // /bound and / both show device 254:0, so each of them is marked, while /proc has a device to
    // itself.
    EXPECT_TRUE(table.mountAt("/bound/")->sharedDevice);
    EXPECT_TRUE(table.mountAt("/")->sharedDevice);
    EXPECT_FALSE(table.mountAt("/proc/")->sharedDevice);
    // Of two mounts on one point the later covers the earlier, so the lookup must give ext4 and
    // not tmpfs.
    EXPECT_EQ(table.mountAt("/over/")->type, "ext4");
    // mountAt wants a mount exactly at the path. mountHolding takes the deepest one around it:
    // /net/server/x/ lies in /, /net/ and /net/server/, and the last wins.
    EXPECT_EQ(table.mountAt("/usr/"), nullptr);
    EXPECT_EQ(table.mountHolding("/usr/lib/")->path, "/");
    EXPECT_EQ(table.mountHolding("/net/server/x/")->path, "/net/server/");
}

// tmpfs is neither pseudo nor network, since it holds real files. FUSE types are told apart by
// what follows the dot: fuse.sshfs is a network file system, fuse.portal is not.
TEST(MountTable, NamesKinds) {
    for (const char* type : {"proc", "sysfs", "cgroup2", "devpts", "autofs", "binfmt_misc"})
        EXPECT_TRUE(fsscan::isPseudoFileSystem(type)) << type;
    for (const char* type : {"ext4", "tmpfs", "overlay", "xfs", "btrfs"})
        EXPECT_FALSE(fsscan::isPseudoFileSystem(type)) << type;
    for (const char* type : {"nfs", "nfs4", "cifs", "smb3", "9p", "ceph", "glusterfs", "fuse.sshfs"})
        EXPECT_TRUE(fsscan::isNetworkFileSystem(type)) << type;
    for (const char* type : {"ext4", "tmpfs", "fuse.portal"})
        EXPECT_FALSE(fsscan::isNetworkFileSystem(type)) << type;
}

// What a walk that leaves a mount point out still reaches below it: the mounts it enters, unless
// another entered mount lies between (that one's walk reaches them), and never through a
// network file system or an automount point.
TEST(MountTable, MountsBeyondALeftOutOne) {
    const fsscan::MountTable table =
        fsscan::MountTable::parse("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                  "2 1 0:5 / /dev rw - devtmpfs udev rw\n"
                                  "3 2 0:6 / /dev/shm rw - tmpfs tmpfs rw\n"
                                  "4 3 0:7 / /dev/shm/in rw - tmpfs tmpfs rw\n"
                                  "5 2 0:8 / /dev/pts rw - devpts devpts rw\n"
                                  "6 5 0:9 / /dev/pts/x/deep rw - tmpfs tmpfs rw\n"
                                  "7 2 0:10 / /dev/net rw - nfs4 server:/ rw\n"
                                  "8 7 0:11 / /dev/net/local rw - tmpfs tmpfs rw\n"
                                  "9 1 0:12 / /misc rw - autofs auto.misc rw\n"
                                  "10 9 0:13 / /misc/disk rw - ext4 /dev/sdb rw\n"
                                  "11 2 0:14 / /dev/hidden rw - tmpfs tmpfs rw\n"
                                  "12 2 0:15 / /dev/hidden rw - tmpfs tmpfs rw\n");
    const auto entered = [](const fsscan::Mount& mount) { return !mount.pseudo && !mount.network; };
    const auto paths = [&](const char* point) {
        std::vector<std::string> out;
        for (const fsscan::Mount* mount : table.mountsBeyond(point, entered))
            out.push_back(mount->path + " " + std::to_string(minor(mount->device)));
        return out;
    };
    // /dev/shm/in is missing because the walk of /dev/shm reaches it. /dev/pts is not entered, so
    // the mount deep below it is listed on its own. /dev/net hides /dev/net/local, and of the two
    // mounts on /dev/hidden only the upper one, minor 15, counts. The result is in the order of
    // paths, not of the table.
    EXPECT_EQ(paths("/dev/"),
              (std::vector<std::string>{"/dev/hidden/ 15", "/dev/pts/x/deep/ 9", "/dev/shm/ 6"}));
    EXPECT_EQ(paths("/dev/pts/"), (std::vector<std::string>{"/dev/pts/x/deep/ 9"}));
    // The point itself is subject to the rule too: it is a network mount here and an automount
    // point in the next line, so the local mounts below them are not reported.
    EXPECT_EQ(paths("/dev/net/"), (std::vector<std::string>{}));
    EXPECT_EQ(paths("/misc/"), (std::vector<std::string>{}));
    EXPECT_EQ(paths("/none/"), (std::vector<std::string>{}));
}

} // namespace
