// Numbers for the disks that stay put: a disk keeps its number while it stays attached, and a
// number a disk held is never handed to another disk while numbers that nobody held are left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A disk as one listing sees it: its device name ("loop3", "sdb") and what tells it from another
// disk that the system gives the same name later (the file attached to a loop device, a disk's
// serial); two listings of one disk give the same text.
struct SeenDisk {
  std::string name;
  std::string identity;
};

// The numbers handed out so far. Entry N: the device name of the disk that holds number N (empty
// for a free number), and who holds or last held it (empty for a number nobody held yet).
struct DiskNumbers {
  std::vector<std::string> names;
  std::vector<SeenDisk> holders;
  // When each free number was freed (a count that grows with each one freed).
  std::vector<uint64_t> freedAt;
  uint64_t freedCount = 0;
};

// Gives numbers to the disks there are now (in the order they should take new numbers). A disk
// that went frees its number, which only that disk takes again while it is free; a disk that
// comes takes a number nobody held, and only when all `limit` numbers have been held, the one
// freed longest ago. A disk that finds no number is not numbered.
void KeepDiskNumbers(const std::vector<SeenDisk>& now, DiskNumbers* numbers, size_t limit = 64);
