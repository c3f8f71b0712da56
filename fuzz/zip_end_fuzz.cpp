// End detection of zip archives and packages: the record walk and the member-name kinds. The
// first byte shrinks the span of the archive held whole (in sectors; 0 keeps the default), so
// that small inputs reach the walk past it, which waits for each record alone.
#include "fuzz/fileendfuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  SetZipHeldBytes(uint64_t(data[0] % 32) * 512);
  FuzzFileEnd(61, data + 1, size - 1);
  return 0;
}
