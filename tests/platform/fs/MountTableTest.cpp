// The mount table parser and the kinds of file systems.
#include "mount/MountTable.h"

#include <gtest/gtest.h>

namespace {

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
    ASSERT_EQ(table.mounts().size(), 8u);
    const fsscan::Mount* blank = table.mountAt("/mnt/with blank/");
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(blank->type, "tmpfs");
    EXPECT_FALSE(blank->pseudo);
    EXPECT_TRUE(table.mountAt("/proc/")->pseudo);
    EXPECT_TRUE(table.mountAt("/net/")->automount);
    EXPECT_TRUE(table.mountAt("/net/server/")->network);
    EXPECT_TRUE(table.mountAt("/bound/")->sharedDevice);
    EXPECT_TRUE(table.mountAt("/")->sharedDevice);
    EXPECT_FALSE(table.mountAt("/proc/")->sharedDevice);
    EXPECT_EQ(table.mountAt("/over/")->type, "ext4");
    EXPECT_EQ(table.mountAt("/usr/"), nullptr);
    EXPECT_EQ(table.mountHolding("/usr/lib/")->path, "/");
    EXPECT_EQ(table.mountHolding("/net/server/x/")->path, "/net/server/");
}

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

} // namespace
