/*
 * Turns one classified metadata sector into a stored hit, or into no hit when a step it needs
 * fails. Boot and partition-table sectors keep a heap copy as detail, MFT records are copied (from
 * the block, or reread from the device), repaired and handed to a settable parser, index records
 * yield a parent reference, FAT directory runs go to a settable summarizer, and a GPT header
 * queues its partitions' first blocks. The parser, summarizer and rereader sit in atomics so they
 * can be swapped from any thread, and passing null to the summarizer or rereader setter restores
 * its default.
 */
#include "deepscan/keepmetadatahit.h"

#include <atomic>
#include <cstring>

#include "base/heap.h"
#include "base/lereader.h"
#include "base/log.h"
#include "core/diskreader.h"
#include "deepscan/deepscanstate.h"
#include "deepscan/partitionwalk.h"
#include "parsefilesystem/parsefat/fatdirsummary.h"
#include "parsefilesystem/parsentfs/foundmftrecord.h"
#include "parsefilesystem/parsentfs/indxrecord.h"

namespace {

constexpr unsigned kTagSectorCopy = 217;
// The offset stored here is relative to this position, not to the record's start.
constexpr uint32_t kIndexHeaderOffset = 24;
constexpr uint32_t kIndexEntryMinBytes = 16;  // reference, length, key length, flags
// 16 entries of 128 bytes fill the 2048 bytes of the four sectors that QueueGptPartitionStarts
// reads.
constexpr uint32_t kGptEntryBytes = 128;
constexpr uint32_t kGptEntries = 16;

// Null by default, so MFT record hits carry no detail until a parser is set.
std::atomic<FoundMftRecordParser> g_mftParser{nullptr};
std::atomic<FatDirSectorSummarizer> g_fatDirSummarizer{&SummarizeFatDirSectorHit};

// Opens and closes its own reader on each call, so each reread pays for a device open.
bool RereadFromDevice(const VolumeContext& target, uint64_t lba, uint32_t bytes, uint8_t* record) {
  DiskReader reader;
  if (!OpenVolumeDevice(target, reader)) return false;
  const bool ok = reader.ReadSectors(record, lba, bytes / kSectorBytes) != 0;
  reader.Close();
  return ok;
}
std::atomic<MftRecordRereader> g_reread{&RereadFromDevice};


}  // namespace

void SetFoundMftRecordParser(FoundMftRecordParser parser) { g_mftParser.store(parser); }
void SetFatDirSectorSummarizer(FatDirSectorSummarizer summarizer) {
  g_fatDirSummarizer.store(summarizer ? summarizer : &SummarizeFatDirSectorHit);
}
void SetMftRecordRereader(MftRecordRereader reader) { g_reread.store(reader ? reader : &RereadFromDevice); }

// Always true, so callers cannot learn from the result whether the repair succeeded.
bool FixupMftRecordCopy(uint8_t* record, uint32_t bytes) {
  // The update sequence array sits at 48: the sequence number, then the saved last word of
  // each 512-byte stride.
  RepairMftRecord(MftRecordAt(record, bytes));
  return true;
}

bool FindIndexRecordParent(const uint8_t* record, const uint8_t* limit, uint32_t* parent) {
  if (limit <= record) return false;
  const uint64_t avail = uint64_t(limit - record);
  if (avail < kIndexHeaderOffset + 4) return false;
  LeReader r(record, avail);
  // The first entry's offset is 24 plus the 32-bit value at 24; a stored 16 puts it at 40.
  uint64_t off = uint64_t(kIndexHeaderOffset) + r.U32(kIndexHeaderOffset);
  // A record holds at most 4096 / 16 entries; the bound keeps a hostile chain finite.
  for (uint32_t step = 0; step < kIndxRecordBytes / kIndexEntryMinBytes; ++step) {
    if (!r.Has(off, kIndexEntryMinBytes)) return false;
    const uint16_t length = r.U16(off + 8);
    const uint16_t flags = r.U16(off + 12);
    // A zero length would loop on the same entry, and any flags value above 1 ends the walk with
    // false.
    if (length == 0 || flags > 1) return false;
    // The name's header and the name itself must be readable before they are looked at.
    if (r.Has(off, kIndexEntryHead)) {
      const uint8_t nameChars = r.U8(off + 80);
      const uint8_t nameSpace = r.U8(off + 81);
      if (nameChars >= 1 && nameSpace <= 3 && r.Has(off + kIndexEntryHead, uint64_t(nameChars) * 2) &&
          uint64_t(kIndexEntryHead) + uint64_t(nameChars) * 2 <= length) {
        *parent = uint32_t(r.U64(off + 16));
        return true;
      }
    }
    // The step bound ends a chain that never reaches a good entry after at most 256 entries.
    off += length;
  }
  return false;
}

// Returns 1 on every path; a failure shows only in that no hit is pushed.
int KeepMetadataHit(const VolumeContext& target, std::vector<SectorHit>& hits, uint32_t i, const uint8_t* sector,
                    const uint8_t* blockEnd, uint64_t lba, uint32_t k) {
  SectorHit hit{};
  hit.kind = uint8_t(k);
  hit.endStatus = 0;
  hit.lba = lba;
  hit.size = 0;
  hit.detail = nullptr;
  switch (k) {
    case kSectorMbr:
    case kSectorPartTable:
    case kSectorNtfsBoot:
    case kSectorFat16Boot:
    case kSectorFat32Boot:
    case kSectorExfatBoot: {
      void* copy = AllocMem(kSectorBytes, kTagSectorCopy);
      if (copy == nullptr) return 1;
      CopyToMem(copy, sector, kSectorBytes, kTagSectorCopy);
      hit.detail = copy;
      break;
    }
    case kSectorMftRecord: {
      // Always a copy: the block is carved after this, and the fix-up must not change it. The
      // classifier took the record's size from its header.
      uint8_t record[kMaxMftRecordBytes];
      const uint32_t bytes = FoundMftRecordBytes(sector);
      // A record starting in the block's last sector, or running past blockEnd, is read whole from
      // the device.
      if (i == kScanBlockSectors - 1 || uint64_t(blockEnd - sector) < bytes) {
        if (!g_reread.load()(target, lba, bytes, record)) return 1;
      } else {
        std::memcpy(record, sector, bytes);
      }
      FixupMftRecordCopy(record, bytes);
      if (FoundMftRecordParser parse = g_mftParser.load()) {
        void* detail = nullptr;
        if (!parse(record, lba, &detail)) return 1;
        hit.detail = detail;
      }
      break;
    }
    case kSectorIndexRecord: {
      // The whole record in the block: the walk and the parse read a repaired copy. A record
      // that runs past the block keeps its hit from what the block holds, but is not parsed.
      const uint8_t* limit = sector + kIndxRecordBytes <= blockEnd ? sector + kIndxRecordBytes : blockEnd;
      // One buffer per thread, reused on every call, so the repaired record lives only until the
      // next call on that thread.
      static thread_local uint8_t repaired[kIndxRecordBytes];
      const bool whole = limit == sector + kIndxRecordBytes && RepairIndxRecord(IndxRecordAt(sector), repaired);
      uint32_t parent = 0;
      if (!FindIndexRecordParent(whole ? repaired : sector, whole ? repaired + kIndxRecordBytes : limit, &parent))
        return 1;
      // The detail holds the parent number itself, not an address, and must not be freed or read
      // through.
      hit.detail = reinterpret_cast<void*>(uintptr_t(parent));
      if (whole) ParseIndxRecord(repaired);
      break;
    }
    case kSectorFatDirRun: {
      if (FatDirSectorSummarizer summarize = g_fatDirSummarizer.load()) {
        void* detail = nullptr;
        if (!summarize(sector, lba, &detail)) return 1;
        hit.detail = detail;
      }
      break;
    }
    case kSectorGptHeader:
      QueueGptPartitionStarts(target, lba);
      break;
    default:
      break;
  }
  hits.push_back(hit);
  return 1;
}

void QueueGptPartitionStarts(const VolumeContext& target, uint64_t headerLba) {
  // A header at sector 8 is taken as GPT LBA 1 of 4096-byte sectors, so every GPT LBA is
  // multiplied by 8 and the entries start at sector 16.
  const uint64_t unit = headerLba == 8 ? 8 : 1;
  DiskReader reader;
  if (!OpenVolumeDevice(target, reader)) return;
  uint8_t table[4 * kSectorBytes] = {};
  uint32_t sectors = 4;
  const uint64_t at = 2 * unit;
  // Shortens the read at the device's end: with lastLba = at + 1 only 2 sectors (8 entries) are
  // read, and 0 sectors when the table would start past the end.
  if (reader.lastLba >= 0 && uint64_t(reader.lastLba) < at + 3)
    sectors = uint64_t(reader.lastLba) >= at ? uint32_t(reader.lastLba - int64_t(at) + 1) : 0;
  const bool ok = sectors != 0 && reader.ReadSectors(table, at, sectors) != 0;
  reader.Close();
  if (!ok) return;
  LeReader entries(table, size_t(sectors) * kSectorBytes);
  for (uint32_t e = 0; e < kGptEntries && entries.Has(size_t(e) * kGptEntryBytes, kGptEntryBytes); ++e) {
    const uint64_t first = entries.U64(size_t(e) * kGptEntryBytes + 32);
    // The overflow check keeps a hostile starting LBA from wrapping when it is scaled.
    if (first != 0 && first <= UINT64_MAX / unit) QueuePriorityBlock(first * unit);
  }
}
