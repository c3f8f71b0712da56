// The later clusters of folders in a FAT32 volume rebuilt without a table: directory runs found
// in a disk of the input's bytes, the clusters they hold read back, and every cluster of the
// disk offered as the last cluster read of a folder whose first cluster the first byte names.
//
// Input: the disk itself (at most 128 KiB); byte 0 also picks the cluster size (1, 2, 4 or 8
// sectors) and the folder's first cluster.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/heap.h"
#include "fuzz/fuzzimage.h"
#include "parsefilesystem/parsefat/fatdircontinue.h"
#include "parsefilesystem/parsefat/fatdirsummary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzEngineInit();
  FuzzResetScanState();
  if (size < 512 || size > (128u << 10)) return 0;
  const uint32_t spc = 1u << (data[0] & 3);
  const uint32_t head = 2 + (data[0] >> 2);
  std::vector<SectorHit> hits;
  for (size_t lba = 0; (lba + 1) * 512 <= size; ++lba) {
    void* detail = nullptr;
    if (SummarizeFatDirSectorHit(data + lba * 512, lba, &detail)) hits.push_back(SectorHit{229, 0, lba, 0, detail});
  }
  std::vector<FatDirRun> runs;
  CollectFatDirHitRuns(hits, runs);
  FuzzLoadFlatImage(data, size);
  DiskReader reader;
  if (FuzzOpenImage(reader)) {
    FatContinuationFinder finder(reader, runs, 0, spc);
    const size_t clusterBytes = size_t(spc) * 512;
    for (size_t at = 0; at + clusterBytes <= size; at += clusterBytes)
      (void)finder.Next(head, uint32_t(at / clusterBytes + 2), data + at, uint32_t(clusterBytes));
    // A tail shorter than one entry, and one of a single entry.
    (void)finder.Next(head, head, data, 16);
    (void)finder.Next(head, head, data, 32);
  }
  for (SectorHit& h : hits)
    if (h.detail) FreeMem(h.detail);
  FuzzResetScanState();
  return 0;
}
