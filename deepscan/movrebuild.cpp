#include "deepscan/movrebuild.h"

#include <algorithm>
#include <cstring>

#include "base/heap.h"
#include "base/lereader.h"
#include "base/log.h"
#include "deepscan/videohits.h"

namespace {

constexpr uint64_t kSector = 512;
constexpr unsigned kTagVideoExtents = 4115;
constexpr uint64_t kLooseHeadReach = 0x100000;
constexpr uint64_t kMdatExcessLimit = 0x1000000;

uint64_t CeilSectors(uint64_t bytes) { return (bytes + kSector - 1) / kSector; }

// Whether sample b at position p has the samples k to 3 after it where their distances from it
// put them, each not before the one before it (prev, at sample k - 1), and the first of them
// after p: every one a position not taken.
bool LooksAhead(const std::vector<uint32_t>& offs, const MovCandidates& cand, uint32_t b, uint64_t p, uint32_t k,
                uint64_t prev) {
  for (; k <= 3; ++k) {
    const uint64_t want = p + uint64_t(offs[b + k]) - offs[b];
    if ((k == 1 ? want <= prev : want < prev) || !cand.Free(want)) return false;
    prev = want;
  }
  return true;
}

// The first position not taken at sample b's offset inside a sector (ascending) that has the
// next three samples after it (LooksAhead); false when none has. Where sample b + 1 lies after
// sample b, where it would be grows with the position tried: the positions at its own offset
// inside a sector are gone through once beside them, so a search that fails reads each list
// once instead of looking each position up.
bool FirstLookingAhead(const std::vector<uint32_t>& offs, const MovCandidates& cand, uint32_t b, uint64_t& found) {
  const uint32_t r = offs[b] % kSector;
  const auto [first, end] = cand.AtSectorOffset(r);
  if (offs[b + 1] <= offs[b]) {
    for (size_t d = first; d < end; ++d) {
      const uint64_t p = cand.PositionAt(d, r);
      if (!cand.Taken(d) && LooksAhead(offs, cand, b, p, 1, p)) {
        found = p;
        return true;
      }
    }
    return false;
  }
  const uint64_t step = offs[b + 1] - offs[b];
  const uint32_t r1 = uint32_t((r + step) % kSector);
  auto [c, end1] = cand.AtSectorOffset(r1);
  for (size_t d = first; d < end; ++d) {
    const uint64_t p = cand.PositionAt(d, r);
    uint64_t next = 0;
    // Past the end of the positions' range, and so for every later position too.
    if (__builtin_add_overflow(p, step, &next)) return false;
    while (c < end1 && cand.PositionAt(c, r1) < next) ++c;
    if (c == end1) return false;
    if (cand.PositionAt(c, r1) != next || cand.Taken(c) || cand.Taken(d)) continue;
    if (LooksAhead(offs, cand, b, p, 2, next)) {
      found = p;
      return true;
    }
  }
  return false;
}

// The device position where the file would start if it ran unbroken up to sample i.
uint64_t Placement(const std::vector<uint32_t>& offs, const std::vector<uint64_t>& anch, size_t i) {
  return anch[i] - offs[i];
}

}  // namespace

void MovCandidates::Assign(const std::vector<uint64_t>& positions) {
  Build([&](const std::function<void(uint64_t)>& emit) {
    for (const uint64_t p : positions) emit(p);
  });
}

void MovCandidates::Build(const std::function<void(const std::function<void(uint64_t)>&)>& each) {
  // A counting sort by sector offset, then each offset's LBAs sorted and made unique in place.
  std::vector<uint64_t> start(kSector + 1, 0);
  uint64_t maxLba = 0;
  each([&](uint64_t p) {
    ++start[p % kSector + 1];
    maxLba = std::max(maxLba, p >> 9);
  });
  for (size_t r = 0; r < kSector; ++r) start[r + 1] += start[r];
  const size_t n = size_t(start[kSector]);
  wide_ = maxLba > UINT32_MAX;
  std::vector<uint32_t>().swap(lba32_);
  std::vector<uint64_t>().swap(lba64_);
  if (wide_) lba64_.resize(n);
  else lba32_.resize(n);
  std::vector<uint64_t> next(start.begin(), start.end() - 1);
  // A source that gives more the second time than the first has no room for the rest.
  each([&](uint64_t p) {
    const size_t r = p % kSector;
    if (next[r] >= start[r + 1]) return;
    const size_t at = size_t(next[r]++);
    if (wide_) lba64_[at] = p >> 9;
    else lba32_[at] = uint32_t(p >> 9);
  });
  sectorStart_.assign(kSector + 1, 0);
  size_t kept = 0;
  auto sortSlice = [&](auto& v, size_t r) {
    const auto from = v.begin() + long(start[r]);
    const auto to = v.begin() + long(next[r]);
    std::sort(from, to);
    const auto last = std::unique(from, to);
    const auto out = v.begin() + long(kept);
    if (out != from) std::move(from, last, out);
    kept += size_t(last - from);
  };
  for (size_t r = 0; r < kSector; ++r) {
    sectorStart_[r] = kept;
    if (wide_) sortSlice(lba64_, r);
    else sortSlice(lba32_, r);
  }
  sectorStart_[kSector] = kept;
  // Repeats (the chains of one block reach into the next blocks) are given back when they were many.
  if (wide_) {
    lba64_.resize(kept);
    if (kept < n - n / 8) lba64_.shrink_to_fit();
  } else {
    lba32_.resize(kept);
    if (kept < n - n / 8) lba32_.shrink_to_fit();
  }
  takenBits_.assign((kept + 63) / 64, 0);
  left_ = kept;
}

size_t MovCandidates::LowerBound(size_t first, size_t end, uint64_t lba) const {
  if (wide_) return size_t(std::lower_bound(lba64_.begin() + long(first), lba64_.begin() + long(end), lba) - lba64_.begin());
  if (lba > UINT32_MAX) return end;
  return size_t(std::lower_bound(lba32_.begin() + long(first), lba32_.begin() + long(end), uint32_t(lba)) -
                lba32_.begin());
}

size_t MovCandidates::Find(uint64_t p) const {
  if (sectorStart_.size() != kSector + 1) return SIZE_MAX;
  const size_t r = p % kSector, end = size_t(sectorStart_[r + 1]);
  const size_t i = LowerBound(size_t(sectorStart_[r]), end, p >> 9);
  return i < end && Lba(i) == p >> 9 ? i : SIZE_MAX;
}

void MovCandidates::Take(size_t i) {
  if (i >= Size() || Taken(i)) return;
  takenBits_[i / 64] |= uint64_t(1) << (i % 64);
  --left_;
}

std::pair<size_t, size_t> MovCandidates::AtSectorOffset(uint32_t r) const {
  if (r >= kSector || sectorStart_.size() != kSector + 1) return {0, 0};
  return {size_t(sectorStart_[r]), size_t(sectorStart_[r + 1])};
}

bool AnchorTrackChunks(const std::vector<uint32_t>& offs, const MovCandidates& cand, std::vector<uint64_t>& anch) {
  const uint32_t n = uint32_t(offs.size());
  anch.assign(n, 0);
  uint32_t b = 1;  // sample 0 is never searched for
  uint32_t failures = 0;
  bool any = false;
  // The bound is taken unsigned as it always was: for fewer than 6 samples it wraps, so such a
  // track ends only by its failures.
  while (b < uint32_t(n - 6)) {
    // A track whose first anchored sample comes later is not taken, so the search ends there
    // rather than going through every candidate again for each sample of a long track.
    if (!any && b > kMaxFirstAnchored) return false;
    uint64_t found = 0;
    // Sample b and the three after it must exist (the look-ahead reads offs[b + 3]).
    if (!(uint64_t(b) + 4 < n && cand.Left() != 0 && FirstLookingAhead(offs, cand, b, found))) {
      if (++failures > kMaxAnchorFailures) return false;
      b += 3;
      continue;
    }
    anch[b] = found;
    any = true;
    failures = 0;
    uint32_t j = b;
    uint64_t at = found;
    uint32_t misses = 0;
    for (uint32_t l = b + 1; l < n; ++l) {
      // The next sample where its distance puts it, after the last one found.
      const uint64_t want = at + uint64_t(offs[l]) - offs[j];
      if (want > at && cand.Free(want)) {
        anch[l] = want;
        j = l;
        at = want;
        misses = 0;
      } else if (++misses >= kMaxWalkMisses) {
        break;
      }
    }
    b = j + 1;
  }
  return true;
}

bool AcceptTrackAnchors(const std::vector<uint32_t>& offs, std::vector<uint64_t>& anch) {
  const size_t n = std::min(offs.size(), anch.size());
  size_t count = 0, first = SIZE_MAX, last = 0;
  for (size_t i = 0; i < n; ++i) {
    if (anch[i] == 0) continue;
    ++count;
    first = std::min(first, i);
    last = i;
  }
  if (count == 0 || count < n / 4 || first > kMaxFirstAnchored) return false;
  for (size_t i = 0; i < first; ++i) anch[i] = anch[first] + offs[i] - offs[first];
  for (size_t i = last + 1; i < n; ++i) anch[i] = anch[last] + offs[i] - offs[last];
  return true;
}

void FillAnchorGaps(const std::vector<uint32_t>& offs, const MovCandidates& cand, std::vector<uint64_t>& anch) {
  const size_t n = std::min(offs.size(), anch.size());
  size_t prev = SIZE_MAX;  // the last anchored sample before i
  for (size_t i = 0; i < n; ++i) {
    if (anch[i] == 0) continue;
    if (prev != SIZE_MAX && i > prev + 1 && Placement(offs, anch, i) != Placement(offs, anch, prev)) {
      // The walk along the earlier placement found none of the samples between; the run of
      // them just before sample i that the candidates hold at the later placement belongs to it.
      const uint64_t later = Placement(offs, anch, i);
      for (size_t s = i - 1; s > prev && cand.Find(later + offs[s]) != SIZE_MAX; --s)
        anch[s] = later + offs[s];
    }
    prev = i;
  }
  for (size_t i = 1; i < n; ++i)
    if (anch[i] == 0) anch[i] = anch[i - 1] + offs[i] - offs[i - 1];
}

void RemoveUsedCandidates(MovCandidates& cand, const std::vector<uint64_t>& anch) {
  for (const uint64_t p : anch) {
    const size_t i = cand.Find(p);
    if (i != SIZE_MAX) cand.Take(i);
  }
}

void SortMoovsByLastSample(std::vector<MovMoovHit>& moovs) {
  auto last = [](const MovMoovHit& m) { return m.offsets.empty() ? m.lastOffset : m.offsets.back(); };
  for (size_t i = 0; i < moovs.size(); ++i)
    for (size_t j = i + 1; j < moovs.size(); ++j)
      if (last(moovs[j]) < last(moovs[i])) std::swap(moovs[i], moovs[j]);
}

bool FindMdatForMoov(const std::vector<MovFtypHit>& ftyps, const std::vector<MovMdatHit>& mdats, const MovMoovHit& M,
                     uint64_t a, uint64_t p, int32_t editionMode, size_t& ftypIndex, size_t& mdatIndex) {
  const uint64_t fileStart = p - a;
  for (size_t f = 0; f < ftyps.size(); ++f) {
    if (ftyps[f].lba != M.lba || ftyps[f].size != M.position % kSector) continue;
    // Moov-first: the ftyp and the moov share the file's first sector.
    ftypIndex = f;
    // A head that ends inside a sector shares that sector with the data, so it cannot lie apart
    // from it: data placed elsewhere is another file's (a copy of the same movie, say).
    const uint64_t h = uint64_t(ftyps[f].size) + M.size;
    const bool headApart = ftyps[f].lba * kSector != fileStart;
    const uint64_t want = h + fileStart;
    for (size_t t = 0; t < mdats.size() && !(headApart && h % kSector != 0); ++t) {
      if (mdats[t].position == want) {
        mdatIndex = t;
        return true;
      }
    }
    if (editionMode != kEditionLooseHead) return false;
    bool any = false;
    for (size_t t = 0; t < mdats.size(); ++t) {
      if (mdats[t].position < p && p - mdats[t].position < kLooseHeadReach) {
        mdatIndex = t;
        any = true;
      }
    }
    return any;
  }
  // Moov-last: the ftyp and the mdat header in the sector where the file starts.
  const uint64_t startLba = fileStart / kSector;
  for (size_t t = 0; t < mdats.size(); ++t) {
    if (mdats[t].lba != startLba) continue;
    for (size_t f = 0; f < ftyps.size(); ++f) {
      if (ftyps[f].lba == startLba) {
        ftypIndex = f;
        mdatIndex = t;
        return true;
      }
    }
  }
  WriteLogFmt(u"Computer Mdat lba: 0x%x", unsigned(startLba));
  const uint64_t e = M.offsets.empty() ? M.lastOffset : M.offsets.back();
  bool found = false;
  uint64_t best = 0;
  for (size_t t = 0; t < mdats.size(); ++t) {
    if (mdats[t].size <= e || mdats[t].size - e >= kMdatExcessLimit) continue;
    const uint64_t excess = mdats[t].size - e;
    if (found && excess >= best) continue;
    size_t withFtyp = SIZE_MAX;
    for (size_t f = 0; f < ftyps.size(); ++f)
      if (ftyps[f].lba == mdats[t].lba) withFtyp = f;
    if (withFtyp == SIZE_MAX) continue;
    found = true;
    best = excess;
    ftypIndex = withFtyp;
    mdatIndex = t;
  }
  return found;
}

std::vector<VideoFragment> BuildFragmentList(const MovFtypHit& F, const MovMoovHit& M, const MovMdatHit& T,
                                             const std::vector<uint32_t>& offs, const std::vector<uint64_t>& anch,
                                             int32_t editionMode, uint64_t* fileBytesOut) {
  std::vector<VideoFragment> out;
  if (fileBytesOut) *fileBytesOut = 0;
  const size_t n = std::min(offs.size(), anch.size());
  if (n == 0) return out;
  const uint64_t D0 = Placement(offs, anch, 0);
  uint64_t a = F.lba;
  if (F.lba == M.lba) {
    const uint64_t h = uint64_t(F.size) + M.size;
    // A head of less than a sector has no sectors of its own: it runs on into the data.
    if ((editionMode == kEditionLooseHead || h % kSector == 0) && h >= kSector && F.lba * kSector + h != T.position) {
      out.push_back({F.lba, h / kSector});
      a = T.lba;
    }
  } else if (F.lba == T.lba && D0 / kSector != F.lba) {
    out.push_back({F.lba, 8});
    a = D0 / kSector + 8;
  }

  for (size_t i = 0; i + 1 < n; ++i) {
    const uint64_t next = Placement(offs, anch, i + 1);
    if (next == Placement(offs, anch, i)) continue;
    // Sample i starts in this fragment, so the cut lies after its first byte: at the first
    // sector boundary past it (for a sample starting on a boundary, the next one).
    const uint64_t end = anch[i] / kSector + 1;
    out.push_back({a, end - a});
    a = (next + offs[i]) / kSector + 1;
  }

  // The file ends after its last box. The mdat may be preceded by other boxes ("free", "wide"),
  // so its own end counts where the sum of the three boxes falls short.
  uint64_t fileBytes = uint64_t(F.size) + M.size + T.size;
  // The layout in the file (the pieces may lie in any order on the device): moov-first has the
  // moov in the ftyp's sector, moov-last the mdat header there and the moov elsewhere.
  const bool moovFirst = F.lba == M.lba;
  const bool moovLast = F.lba == T.lba && !moovFirst;
  uint64_t mdatOffset = UINT64_MAX;  // the mdat's offset in the file
  if (moovLast && T.position >= F.lba * kSector) {
    mdatOffset = T.position - F.lba * kSector;
  } else if (moovFirst && T.position >= D0 && T.position - D0 <= offs[0]) {
    mdatOffset = T.position - D0;
  }
  if (mdatOffset != UINT64_MAX) fileBytes = std::max(fileBytes, mdatOffset + T.size + (moovLast ? M.size : 0));
  const uint64_t lastPlacement = Placement(offs, anch, n - 1);
  out.push_back({a, CeilSectors(lastPlacement + fileBytes) - a});
  if (fileBytesOut) *fileBytesOut = fileBytes;

  // Moov-last with the moov apart from the data: the sectors where the moov would follow the
  // data are replaced by the moov's own.
  VideoFragment& last = out.back();
  if (moovLast && (M.lba < last.start || M.lba >= last.start + last.count) &&
      last.count * kSector > M.size) {
    const uint64_t k = CeilSectors(M.position % kSector + M.size);
    if (last.count > k) {
      last.count -= k;
      out.push_back({M.lba, k});
    }
  }
  return out;
}

uint32_t TrailingBoxesEnd(std::span<const uint8_t> sector, uint32_t from) {
  LeReader s(sector.first(std::min<size_t>(sector.size(), kSector)));
  uint32_t at = from;
  while (s.Has(at, 8)) {
    const uint32_t size = s.Be32(at);
    if (size < 8 || size > s.Size() - at) break;
    for (uint32_t k = 4; k < 8; ++k) {
      const uint8_t b = s.U8(at + k);
      if (!((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == ' ')) return at;
    }
    at += size;
  }
  return at;
}

uint64_t FileSectorLba(const std::vector<VideoFragment>& fragments, uint64_t offset) {
  uint64_t sector = offset / kSector;
  for (const VideoFragment& f : fragments) {
    if (sector < f.count) return f.start + sector;
    sector -= f.count;
  }
  return UINT64_MAX;
}

bool FragmentsOverlap(const std::vector<VideoFragment>& fragments) {
  std::vector<VideoFragment> sorted(fragments);
  std::sort(sorted.begin(), sorted.end(), [](const VideoFragment& a, const VideoFragment& b) { return a.start < b.start; });
  for (size_t k = 1; k < sorted.size(); ++k)
    if (sorted[k].start - sorted[k - 1].start < sorted[k - 1].count) return true;
  return false;
}

bool ValidVideoFragments(const std::vector<VideoFragment>& fragments, uint64_t deviceSectors) {
  if (fragments.empty()) return false;
  for (const VideoFragment& f : fragments)
    if (f.count == 0 || f.start >= deviceSectors || f.count > deviceSectors - f.start) return false;
  return true;
}

void MakeRebuiltVideoRecord(FileRecord& rec, const std::vector<VideoFragment>& fragments, const MovMoovHit& M,
                            uint64_t fileBytes) {
  std::memset(static_cast<void*>(&rec), 0, sizeof rec);
  const uint32_t bytes = uint32_t(fragments.size() * sizeof(VideoFragment));
  rec.blob = static_cast<uint8_t*>(AllocMem(bytes, kTagVideoExtents));
  uint64_t sectors = 0;
  CString line(u"FileFrag(LBA,Size): ");
  for (size_t i = 0; i < fragments.size(); ++i) {
    std::memcpy(rec.blob + i * sizeof(VideoFragment), &fragments[i], sizeof(VideoFragment));
    sectors += fragments[i].count;
    line += FormatCString(u"[0x%llx,0x%llx]", (unsigned long long)fragments[i].start,
                          (unsigned long long)fragments[i].count);
  }
  WriteLog(line);
  rec.blobLength = bytes;
  rec.parent = kRebuiltVideoType;
  rec.typeId = kRebuiltVideoType;
  // The fragments are whole sectors; the video ends with its last box, inside the last sector.
  rec.size = sectors * kSector;
  if (fileBytes != 0 && fileBytes <= rec.size && rec.size - fileBytes < kSector) rec.size = fileBytes;
  rec.ctime = rec.mtime = M.createTime;
  rec.flags = kRecInUse | kRecExtentList;
  const CString name = FormatVideoFileName(fragments.empty() ? 0 : fragments.front().start, M.createTime);
  SetRecordName(rec, name.GetString());
}
