// How block devices stack on Linux: the sysfs entry of a device number, the devices a mapper or
// RAID device is built on, the mount table, and what a folder's file system keeps its bytes on
// (disks, image files, nothing).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

// The resolved sysfs directory of a block device number; empty when it has none.
std::string SysfsBlockDir(dev_t dev);

// The sysfs directory and those of every device it is built on (the "slaves" of a mapper or
// RAID device, recursively), bounded in depth and count. Nothing for an empty directory.
void CollectUnderlyingBlockDirs(const std::string& sysDir, std::vector<std::string>& out);

// One sysfs device directory lies inside the other (a partition of its disk) or they are the same.
bool BlockDirsRelated(const std::string& a, const std::string& b);

// The file behind a loop device, or behind the disk of a loop partition (a regular file); false
// for any other device.
bool LoopBackingFile(const std::string& sysDir, struct stat* file);

// A field of the mount table as the system names it: blanks, tabs, newlines and backslashes in
// a name are written there as a backslash and three octal digits.
std::string UnescapeMountField(const std::string& s);

// A mounted file system as the mount table lists it.
struct MountEntry {
  std::string type;    // "ext4", "fuse", "tmpfs"...
  std::string source;  // as listed, unescaped: "/dev/sda1", "/home/u/card.img", "tmpfs", "host:/share"
};

// The mount of the file system of device number fsDev in mountinfo text (the format of
// /proc/self/mountinfo); false when none is listed.
bool FindMountEntry(const std::string& mountinfo, dev_t fsDev, MountEntry* out);

// A file system of this type keeps its files in memory or on another machine: no disk of this
// one lies under it, whatever it names as its source.
bool IsDisklessFileSystem(const std::string& type);

// What a file system writes its bytes into, followed down: the block devices under it (and what
// they are built on), the image files it lives in (behind a loop device, or the file a FUSE
// driver such as ntfs-3g mounted straight), and what those files lie on in turn.
struct FolderStorage {
  std::vector<std::string> blockDirs;  // sysfs directories
  std::vector<struct stat> files;      // image files
  // Some file system on the way gives no trace of where it writes (an overlay, a FUSE mount of
  // no file, one the mount table does not list): it may lie anywhere.
  bool untraced = false;
  // A mount names as its source a file path where no file stands now: the file it was mounted
  // from was renamed or removed since, so it may be any image, the scanned one included.
  bool sourceGone = false;
};

// The storage of the file system of device number fsDev, the mounts read from mountinfo text.
// A tmpfs, a network share and the like have none: nothing under them, nothing untraced.
FolderStorage StorageOfFileSystem(dev_t fsDev, const std::string& mountinfo);

// The same for what a write into the block device of number device reaches: itself, what it is
// built on, the files behind it. Untraced when the device has no sysfs entry.
FolderStorage StorageOfBlockDevice(dev_t device, const std::string& mountinfo);

// The text of /proc/self/mountinfo (empty when it cannot be read).
std::string ReadMountInfo();
