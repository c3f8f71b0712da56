// Whether a file's bytes close its format at its size (JPEG, QuickTime family, PNG, PDF, zip):
// the input is the file, read whole and through a source that fails part-way (the position
// taken from the input's last bytes), as a read of a damaged disk does, and in place; and whether
// its first bytes deny the formats names give.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/formatend.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (4u << 20)) return 0;
  uint64_t failFrom = UINT64_MAX;
  const FormatByteSource read = [&](uint64_t offset, uint8_t* dst, uint64_t count) -> uint64_t {
    if (offset >= size || offset >= failFrom) return 0;
    const uint64_t n = std::min<uint64_t>({count, size - offset, failFrom - offset});
    std::memcpy(dst, data + offset, n);
    return n;
  };
  uint64_t breakAt = 0;
  (void)CheckFormatEnd(read, size, &breakAt);
  (void)CheckFormatEndInMemory({data, size}, &breakAt);
  for (const char16_t* name : {u"a.jpg", u"a.png", u"a.docx", u"a.bin"}) (void)HeadDeniesName(name, data, size);
  if (size >= 4) {
    failFrom = (uint64_t(data[size - 1]) << 16 | uint64_t(data[size - 2]) << 8 | data[size - 3]) % size;
    (void)CheckFormatEnd(read, size);
  }
  return 0;
}
