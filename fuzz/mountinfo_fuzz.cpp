// A mount table through the lookup that decides where a target folder's writes land: the entry
// of one device number, its escaped fields, and the walk down the sources it names. The table
// comes from /proc, but its source fields are whatever a user or a FUSE driver gave to mount.
#include <sys/sysmacros.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/blockstack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Small device numbers, so that the table's own "major:minor" fields are met often.
  const dev_t dev = makedev(data[0] % 16, data[1] % 16);
  const std::string table(reinterpret_cast<const char*>(data) + 2, size - 2);
  MountEntry entry;
  if (FindMountEntry(table, dev, &entry)) (void)IsDisklessFileSystem(entry.type);
  (void)StorageOfFileSystem(dev, table);
  return 0;
}
