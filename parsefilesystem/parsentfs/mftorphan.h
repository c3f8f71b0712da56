// A file the MFT walk found whose folder's MFT record holds another file or folder now. The
// walk puts it among the lost files; the parent reference its name gave (the folder's record
// number with the sequence number that record had then) lets the change journal name the folder
// it was in, where the journal still knows that life of the record.
#pragma once

#include <cstdint>
#include <vector>

struct MftOrphan {
  uint32_t id = 0;              // the file's record in the volume
  uint32_t parent = 0;          // its folder's record number
  uint16_t parentSequence = 0;  // and that record's sequence number when the file was named there
};
using MftOrphanList = std::vector<MftOrphan>;
