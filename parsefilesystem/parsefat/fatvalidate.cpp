/*
 * Decides whether raw bytes hold FAT directory entries or the start of a FAT. Per-entry checks
 * (name, extension, dates, size against the directory bit) feed a step loop that walks a buffer 32
 * bytes at a time through short entries, long-name runs and deleted long-name runs; each public
 * run validator enters that loop at a different step. The sector vote and sector class build on
 * the per-entry checks. Only CheckFatOfBootHit reads from disk; the others judge the bytes they
 * are given.
 */
#include "parsefilesystem/parsefat/fatvalidate.h"

#include <cstring>

#include "parsefilesystem/parsefat/fatformat.h"
#include "parsefilesystem/parsefat/fatsectorcheck.h"

namespace {

bool IsForbiddenNameByte(uint8_t b) {
  return b < 0x1A || b == '"' || b == '*' || b == '/' || b == ':' || b == '<' || b == '>' || b == '?' ||
         b == '\\' || b == '|';
}

// Day is bits 0-4 and month bits 5-8; the year bits are not checked. Example: 0x5A21 gives month
// 1, day 1 and passes.
bool ValidFatDate(uint16_t d) {
  if (d == 0) return true;
  const uint32_t month = (d >> 5) & 0xF;
  return month >= 1 && month <= 12 && (d & 0x1F) != 0;
}

// True when the first 16 bytes are one repeated value; bytes 11 and 13 are compared first only to
// fail fast.
bool IsFillPattern(const uint8_t* e) {
  if (e[11] != e[0] || e[13] != e[0]) return false;
  for (int i = 1; i < 16; ++i)
    if (e[i] != e[0]) return false;
  return true;
}

bool AllZero(const uint8_t* p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// The validators hand the rest of the bytes to one another; this loop plays that hand-over
// without recursion.
enum class Step { Entries, EntryRun, Lfn, DeletedLfn };

// p and n are the bytes still to judge; expected is the sequence number the next long-name entry
// must carry, and checksum is the value each entry of the run must carry in byte 13.
bool RunValidation(Step step, const uint8_t* p, uint32_t n, uint8_t expected, uint8_t checksum) {
  for (;;) {
    switch (step) {
      case Step::Entries: {
        // A trailing fragment shorter than an entry is accepted here.
        if (n < kFatEntryBytes) return true;
        // A zero first byte ends the entries, so everything after it must be zero too.
        if (p[0] == 0) return AllZero(p, n);
        const uint8_t attr = p[11];
        if (attr == 0x08 || attr == 0x28) {
          if (!IsFatVolumeLabelEntry(p)) return false;
          p += kFatEntryBytes;
          n -= kFatEntryBytes;
          continue;
        }
        if (attr == kFatAttrLongName) {
          // Example: first byte 0x43 gives expected 4; the Lfn step then accepts seq 3 (4 == 3 +
          // 1), wants 2 next, and hands over at seq 1.
          expected = p[0] == kFatDeletedByte ? kFatDeletedByte : uint8_t((p[0] & 0x0F) + 1);
          checksum = p[13];
          step = Step::Lfn;
          continue;
        }
        // Any other attribute must be a short entry, judged by EntryRun.
        step = Step::EntryRun;
        continue;
      }
      case Step::EntryRun:
        if (n == 0) return true;
        // A date that cannot be is a damaged field of a sound entry: it says nothing against
        // the bytes being directory entries.
        if (n < kFatEntryBytes || !IsSoundFatShortEntry(p)) return false;
        p += kFatEntryBytes;
        n -= kFatEntryBytes;
        step = Step::Entries;
        continue;
      case Step::Lfn:
        while (n >= kFatEntryBytes && p[11] == kFatAttrLongName) {
          if (p[13] != checksum) return false;
          if (p[0] == kFatDeletedByte) {
            step = Step::DeletedLfn;
            break;
          }
          // Only 0x00-0x0F or 0x40-0x4F, the latter flagged as the run's last part, are sequence
          // bytes.
          if (p[0] >= 0x10 && !(p[0] >= 0x40 && p[0] <= 0x4F)) return false;
          const uint8_t seq = p[0] & 0x0F;
          // Sequence 1 (or 0) is the run's final stored entry, so the short entry behind it goes
          // to EntryRun.
          if (seq == 0 || seq == 1) {
            p += kFatEntryBytes;
            n -= kFatEntryBytes;
            step = Step::EntryRun;
            break;
          }
          if (expected != seq + 1) return false;
          expected = seq;
          p += kFatEntryBytes;
          n -= kFatEntryBytes;
        }
        // A run cut off exactly at the end of the bytes passes; any other entry arriving before
        // sequence 1 fails it.
        if (step == Step::Lfn) return n == 0;
        continue;
      // Deletion overwrote the sequence bytes, so only the deleted mark and the checksum are
      // checked; the first entry without the long-name attribute is the run's short entry.
      case Step::DeletedLfn:
        while (n >= kFatEntryBytes) {
          if (p[0] != kFatDeletedByte) return false;
          if (p[11] != kFatAttrLongName) break;
          if (p[13] != checksum) return false;
          p += kFatEntryBytes;
          n -= kFatEntryBytes;
        }
        // Running out of bytes, even mid-entry, is accepted.
        if (n < kFatEntryBytes) return true;
        step = Step::EntryRun;
        continue;
    }
  }
}

// dates: whether the creation, access and modification dates must be ones that can be.
bool ShortEntryFieldsValid(const uint8_t* e, bool dates) {
  const uint8_t attr = e[11];
  // The long-name attribute or a reserved bit means this is no short entry.
  if (attr == kFatAttrLongName || (attr & kFatAttrReserved)) return false;
  if (e[0] != kFatDeletedByte) {
    const uint32_t size = FatEntrySize(e);
    // A directory records size 0; a file with data needs a first cluster in the low word (26) or
    // the low 12 bits of the high word (20).
    if ((attr & kFatAttrDirectory) && size != 0) return false;
    if (!(attr & kFatAttrDirectory) && size != 0 && FatEntry(e).U16(26) == 0 && (FatEntry(e).U16(20) & 0x0FFF) == 0)
      return false;
  }
  if (!IsValidShortExt(e + 8) || (dates && !CheckFatEntryDates(e)) || !IsValidShortName(e, 8)) return false;
  return !IsFillPattern(e);
}

}  // namespace

bool IsValidFatTime(uint16_t t) {
  if (t == 0) return true;
  // Hour is bits 11-15, minute 5-10, two-second count 0-4. Example: 0xC000 is hour 24 and fails.
  return (t >> 11) < 24 && ((t >> 5) & 0x3F) < 60 && (t & 0x1F) < 30;
}

bool CheckFatEntryDates(const uint8_t* e) {
  LeReader r = FatEntry(e);
  return ValidFatDate(r.U16(16)) && ValidFatDate(r.U16(18)) && ValidFatDate(r.U16(24)) && IsValidFatTime(r.U16(14)) &&
         IsValidFatTime(r.U16(22));
}

bool ClearImpossibleFatDates(uint8_t* e) {
  LeReader r = FatEntry(e);
  bool cleared = false;
  // Each time is cleared with its date, and creation also loses its tenths byte 13, so a fault in
  // either field empties the pair.
  if (!ValidFatDate(r.U16(16)) || !IsValidFatTime(r.U16(14))) {
    std::memset(e + 13, 0, 5);  // tenths, time, date
    cleared = true;
  }
  if (!ValidFatDate(r.U16(18))) {
    std::memset(e + 18, 0, 2);
    cleared = true;
  }
  if (!ValidFatDate(r.U16(24)) || !IsValidFatTime(r.U16(22))) {
    std::memset(e + 22, 0, 4);
    cleared = true;
  }
  return cleared;
}

bool IsValidShortName(const uint8_t* name, uint32_t n) {
  if (n == 0 || name[0] == ' ') return false;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t b = name[i];
    if (i == 0 && b == kFatDeletedByte) continue;
    if (b >= 0x80) {
      // If the lead byte is the last of the n, the loop simply ends.
      ++i;  // the second byte of a double-byte character passes
      continue;
    }
    if (IsForbiddenNameByte(b)) return false;
  }
  return true;
}

bool IsValidShortExt(const uint8_t* ext) {
  for (int i = 0; i < 3; ++i)
    if (IsForbiddenNameByte(ext[i]) || ext[i] == 0xFF) return false;
  return true;
}

// The strict form, with dates included.
bool IsValidFatShortEntry(const uint8_t* entry) { return ShortEntryFieldsValid(entry, true); }

bool IsSoundFatShortEntry(const uint8_t* entry) { return ShortEntryFieldsValid(entry, false); }

// The first 32 bytes are judged as a short entry whatever their attribute; the rest go through the
// Entries step.
bool ValidateFatEntryRun(const uint8_t* entry, uint32_t n) { return RunValidation(Step::EntryRun, entry, n, 0, 0); }

bool IsFatVolumeLabelEntry(const uint8_t* e) {
  if (e[11] != 0x08 && e[11] != 0x28) return false;
  // Blanks pad a label, but a NUL inside its 11 bytes fails it.
  for (int i = 0; i < 11; ++i)
    if (e[i] == 0) return false;
  return IsValidShortName(e, 11);
}

// expectedSeq must be the first entry's sequence plus one, as the Entries step computes it.
bool ValidateFatLfnRun(const uint8_t* entry, uint32_t n, uint8_t expectedSeq, uint8_t checksum) {
  return RunValidation(Step::Lfn, entry, n, expectedSeq, checksum);
}

bool ValidateDeletedLfnRun(const uint8_t* entry, uint32_t n, uint8_t checksum) {
  return RunValidation(Step::DeletedLfn, entry, n, 0, checksum);
}

bool ValidateFatDirEntries(const uint8_t* entries, uint32_t n) {
  return RunValidation(Step::Entries, entries, n, 0, 0);
}

bool IsPlausibleFatEntry(const uint8_t* e) {
  const uint8_t attr = e[11];
  if (attr == kFatAttrLongName) {
    if (e[12] != 0 || FatEntry(e).U16(26) != 0) return false;
    if (e[0] == kFatDeletedByte) return true;
    // Masking with 0xBF drops the last-part flag: 0x43 gives 3, while 0x83 fails on bit 7.
    const uint8_t seq = e[0] & 0xBF;
    return (e[0] & 0x80) == 0 && seq >= 1 && seq <= kLfnMaxEntries;
  }
  if (attr == 0x08 || attr == 0x28) return IsFatVolumeLabelEntry(e);
  return IsSoundFatShortEntry(e);
}

bool FatDirSectorVote(const uint8_t* s) {
  if (s[0] == 0) return AllZero(s, 512);
  if (std::memcmp(s, ".          ", 11) == 0 && (s[11] & kFatAttrDirectory) &&
      std::memcmp(s + 32, "..         ", 11) == 0 && (s[32 + 11] & kFatAttrDirectory))
    return true;
  uint32_t used = 0, plausible = 0;
  // Counting stops at the first entry whose first byte is 0; nothing after it counts.
  for (uint32_t pos = 0; pos < 512 && s[pos] != 0; pos += kFatEntryBytes) {
    ++used;
    if (IsPlausibleFatEntry(s + pos)) ++plausible;
  }
  // Example: 5 used and 3 plausible passes (6 >= 5); 2 plausible fails (4 < 5).
  return plausible > 0 && plausible * 2 >= used;
}

bool CountSaneFat32Entries(const uint8_t* sector) {
  LeReader s(sector, 512);
  int sane = 0;
  for (uint32_t i = 2; i < 128; ++i) {
    const uint32_t v = s.U32(4 * i);
    // A value of i + 1 is a chain running straight on; values are compared without a 28-bit mask.
    if (v == 0 || v == 0x0FFFFFFF || v == i + 1) ++sane;
  }
  // At least 97 of the 126 entries.
  return sane > 96;
}

namespace {
// The first sector of a table: its media entry first, then entries that are free, end marks or
// the next cluster. The start is required: the zeros of a table's later sectors look as sane,
// and a FAT32 backup boot sector, tried at its own place, would prove a volume 6 sectors late.
// End marks count as sane: a card of many small files ends a chain in nearly every entry.
bool FatSectorPasses(DiskReader& reader, uint64_t lba, bool fat16, uint8_t media) {
  uint8_t s[512];
  if (!reader.ReadSectors(s, lba, 1)) return false;
  if (fat16) {
    LeReader table(s);
    // Only the mark of media 0xF8 is accepted for FAT16.
    if (table.U16(0) != 0xFFF8) return false;
    int sane = 0;
    for (uint32_t i = 2; i < 256; ++i) {
      const uint16_t v = table.U16(2 * i);
      if (v == 0 || v == i + 1 || v >= 0xFFF8) ++sane;
    }
    // At least 193 of the 254 entries 2..255.
    return sane > 192;
  }
  return BeginsFat32Table(s, media) && CountSaneFat32Entries(s);
}
}  // namespace

bool CheckFatOfBootHit(DiskReader& reader, const uint8_t* boot, uint64_t lba) {
  LeReader b(boot, 512);
  // An exFAT boot sector carries that text at offset 3; its table is not judged here.
  if (b.Matches(3, "EXFAT", 5)) return false;
  // A non-zero root entry count at 0x11 marks FAT12/16; zero means FAT32.
  const bool fat16 = b.U16(0x11) != 0;
  // Counts of the volume's own sectors, in 512-byte LBAs.
  const uint64_t scale = BootSectorScale(boot);
  // Example: 32 reserved sectors with a scale of 8 put the first FAT 256 LBAs past the boot
  // sector.
  const uint64_t fat1 = lba + b.U16(0x0E) * scale;
  const uint8_t media = b.U8(0x15);
  if (FatSectorPasses(reader, fat1, fat16, media)) return true;
  // The second copy is tried only when the FAT count at 0x10 is exactly 2.
  if (b.U8(0x10) != 2) return false;
  const uint16_t f16 = b.U16(0x16);
  // FAT16 keeps the table size at 0x16; FAT32 leaves that 0 and uses the 32-bit count at 0x24.
  const uint64_t f = (f16 ? f16 : b.U32(0x24)) * scale;
  return FatSectorPasses(reader, fat1 + f, fat16, media);
}

bool IsFatDirEntrySector(const uint8_t* s) {
  const uint8_t attr = s[11];
  // After a valid label, the remaining 480 bytes must pass as entries.
  if (attr == 0x08 || attr == 0x28) return IsFatVolumeLabelEntry(s) && ValidateFatDirEntries(s + 32, 480);
  if (attr == 0x0F) {
    // The sequence that follows is derived the same way as in the Entries step.
    const uint8_t seq = s[0] == 0xE5 ? uint8_t(0xE5) : uint8_t((s[0] & 0x0F) + 1);
    return ValidateFatLfnRun(s, 512, seq, s[13]);
  }
  return ValidateFatEntryRun(s, 512);
}
