// An ext superblock (the input as it comes, shorter or longer than one) named as a drive's tile
// names it: its file system and its label.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "deepscan/extname.h"
#include "fuzz/fuzzimage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzEngineInit();
  ExtVolumeName name;
  if (NameExtSuperblock(std::span<const uint8_t>(data, size), &name)) {
    // A name is one of the three, and the label no longer than the 16 bytes it is read from.
    if (name.fsName == nullptr || name.label.GetLength() > 16) abort();
  }
  return 0;
}
