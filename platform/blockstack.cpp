/*
 * Traces what a file system or block device finally writes into on Linux, from sysfs device links,
 * the "slaves" folders of stacked devices, loop backing files and the mount table text.
 * StorageWalk drives the trace. Visit turns a device number into a sysfs directory, or else into a
 * mountinfo entry whose source is a regular file or a block device. AddBlockDevice gathers a
 * device and everything under it and follows each loop device to its file, and AddFile then visits
 * the file system that holds that file. One FolderStorage collects the result, while the seen list
 * and the depth stop cycles and deep nesting.
 */
#include "platform/blockstack.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

// Adds dir first and then, depth first, the resolved path of each entry under its slaves folder; a
// device without that folder ends its branch once added. The size check stops before a 66th entry,
// and a device reached through two slaves is listed twice.
void CollectAt(const std::string& dir, std::vector<std::string>& out, int depth) {
  if (dir.empty() || depth > 8 || out.size() > 64) return;
  out.push_back(dir);
  DIR* d = opendir((dir + "/slaves").c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    // Skips ".", ".." and other dot names, so the walk never turns back onto the folder itself.
    if (e->d_name[0] == '.') continue;
    char real[PATH_MAX];
    if (realpath((dir + "/slaves/" + e->d_name).c_str(), real) != nullptr) CollectAt(real, out, depth + 1);
  }
  closedir(d);
}

}  // namespace

std::string UnescapeMountField(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Decodes only a backslash with three octal digits whose first is at most 3, so the value fits
    // one byte: "\040" gives 0*64 + 4*8 + 0 = 32, a blank. Any other backslash, or one too close
    // to the end, is copied as it is.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
        s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      out += char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      // With the loop's own increment, this moves past the backslash and all three digits.
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string SysfsBlockDir(dev_t dev) {
  char link[64];
  // The entry is a symlink named major:minor (device 8:1 gives /sys/dev/block/8:1). Resolving it
  // yields the real directory, and a partition's directory lies inside its disk's. A number with
  // no such entry gives an empty string.
  std::snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(dev), minor(dev));
  char real[PATH_MAX];
  if (realpath(link, real) == nullptr) return std::string();
  return real;
}

void CollectUnderlyingBlockDirs(const std::string& sysDir, std::vector<std::string>& out) { CollectAt(sysDir, out, 0); }

std::string ReadMountInfo() {
  std::ifstream in("/proc/self/mountinfo");
  std::string text, line;
  // A mount table of a hundred thousand lines is no machine's: the rest is not read.
  for (int n = 0; n < 100000 && std::getline(in, line); ++n) text.append(line).push_back('\n');
  return text;
}

bool FindMountEntry(const std::string& mountinfo, dev_t fsDev, MountEntry* out) {
  // The third mountinfo field is the major:minor of the mounted file system as text, for example
  // "0:45".
  const std::string want = std::to_string(major(fsDev)) + ":" + std::to_string(minor(fsDev));
  std::istringstream in(mountinfo);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, numbers;
    // Lines with fewer than three fields, or for another device, are passed over. The first
    // matching line wins, so a file system mounted twice reports its earliest listed mount.
    if (!(fields >> id >> parent >> numbers) || numbers != want) continue;
    // The type and the source follow the " - " separator (blanks inside fields are escaped).
    const size_t sep = line.find(" - ");
    if (sep == std::string::npos) continue;
    // Adding 3 skips the separator, leaving the type and then the source as the first two fields.
    std::istringstream tail(line.substr(sep + 3));
    std::string type, source;
    if (!(tail >> type >> source)) continue;
    out->type = UnescapeMountField(type);
    out->source = UnescapeMountField(source);
    return true;
  }
  return false;
}

bool LoopBackingFile(const std::string& sysDir, struct stat* file) {
  if (sysDir.empty()) return false;
  // A partition's directory lies inside its disk's, which holds the loop's entries.
  std::string disk = sysDir;
  // A partition attribute marks a partition, and cutting at the last slash gives its disk's
  // directory.
  if (::access((sysDir + "/partition").c_str(), F_OK) == 0) disk = sysDir.substr(0, sysDir.rfind('/'));
  std::ifstream in(disk + "/loop/backing_file");
  std::string backing;
  if (!in || !std::getline(in, backing)) return false;
  while (!backing.empty() && (backing.back() == '\n' || backing.back() == ' ')) backing.pop_back();
  // Only a path that stats as a regular file counts, so an empty name, a removed file or a device
  // gives false.
  return !backing.empty() && ::stat(backing.c_str(), file) == 0 && S_ISREG(file->st_mode);
}

bool IsDisklessFileSystem(const std::string& type) {
  static const char* const kTypes[] = {
      // In memory.
      "tmpfs", "ramfs", "devtmpfs", "hugetlbfs", "mqueue", "proc", "sysfs", "devpts", "cgroup", "cgroup2",
      // On another machine (or the host of this virtual one).
      "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "9p", "virtiofs", "ceph", "afs", "fuse.sshfs",
      "fuse.rclone", "fuse.s3fs"};
  // Only exact names match; a plain "fuse" or any unlisted type is not taken as diskless.
  for (const char* t : kTypes)
    if (type == t) return true;
  return false;
}

namespace {

// Two stat records name one file when device and inode agree, whatever path reached them.
bool SameFileAs(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Holds the mount text and the result by reference, so it must not outlive them. seen collects
// every device number visited in the whole walk.
struct StorageWalk {
  const std::string& mountinfo;
  FolderStorage& out;
  std::vector<dev_t> seen;

  // A file already recorded is skipped, which also stops a second visit of its file system.
  void AddFile(const struct stat& file, int depth) {
    for (const struct stat& f : out.files)
      if (SameFileAs(f, file)) return;
    out.files.push_back(file);
    // The image file lies on a file system of its own, which a write into it reaches too.
    Visit(file.st_dev, depth + 1);
  }

  // Every directory found is recorded, and each loop device among them, or partition of one, leads
  // on to its backing file.
  void AddBlockDevice(const std::string& sys, int depth) {
    std::vector<std::string> dirs;
    CollectUnderlyingBlockDirs(sys, dirs);
    for (const std::string& d : dirs) {
      out.blockDirs.push_back(d);
      struct stat file;
      if (LoopBackingFile(d, &file)) AddFile(file, depth);
    }
  }

  void Visit(dev_t dev, int depth) {
    // A device already visited ends here with no mark, which breaks cycles such as an image stored
    // on the file system it backs.
    for (dev_t d : seen)
      if (d == dev) return;
    // Images inside images eight deep, or a hundred file systems, are no layout anyone makes.
    if (depth > 8 || seen.size() >= 64) {
      out.untraced = true;
      return;
    }
    seen.push_back(dev);
    // A number with a sysfs entry is a block device itself and needs no mount table.
    if (const std::string sys = SysfsBlockDir(dev); !sys.empty()) return AddBlockDevice(sys, depth);
    MountEntry m;
    if (!FindMountEntry(mountinfo, dev, &m)) {
      out.untraced = true;
      return;
    }
    // A tmpfs takes any text as its source, a path included: it never writes there.
    if (IsDisklessFileSystem(m.type)) return;
    struct stat st;
    // Only an absolute source can name a file or a device; a source like "host:/share" falls
    // through to untraced.
    if (!m.source.empty() && m.source[0] == '/') {
      if (::stat(m.source.c_str(), &st) == 0) {
        if (S_ISREG(st.st_mode)) return AddFile(st, depth);
        if (S_ISBLK(st.st_mode)) {
          if (const std::string sys = SysfsBlockDir(st.st_rdev); !sys.empty()) return AddBlockDevice(sys, depth);
        }
      } else if (errno == ENOENT || errno == ENOTDIR) {
        out.sourceGone = true;
      }
    }
    // Each path that reaches here leaves the storage unknown: a directory as source, a block
    // device without sysfs, a relative name or a failed stat.
    out.untraced = true;
  }
};

}  // namespace

FolderStorage StorageOfFileSystem(dev_t fsDev, const std::string& mountinfo) {
  FolderStorage out;
  // seen starts empty, so no two calls share any state.
  StorageWalk walk{mountinfo, out, {}};
  walk.Visit(fsDev, 0);
  return out;
}

FolderStorage StorageOfBlockDevice(dev_t device, const std::string& mountinfo) {
  FolderStorage out;
  StorageWalk walk{mountinfo, out, {}};
  if (const std::string sys = SysfsBlockDir(device); !sys.empty())
    walk.AddBlockDevice(sys, 0);
  else
    out.untraced = true;
  return out;
}

bool BlockDirsRelated(const std::string& a, const std::string& b) {
  auto under = [](const std::string& child, const std::string& parent) {
    // Requires a slash right after the prefix, so ".../sda" is the parent of ".../sda/sda1" but
    // not of ".../sdaa".
    return child.size() > parent.size() && child.compare(0, parent.size(), parent) == 0 && child[parent.size()] == '/';
  };
  return a == b || under(a, b) || under(b, a);
}
