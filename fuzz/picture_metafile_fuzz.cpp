// WMF and EMF drawings: headers, the object table, mapping, shapes, text and bitmaps played
// onto the raster within the side cap and the work budget.
#include "fuzz/picturefuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzPicture(data, size, kImageMetafile);
  return 0;
}
