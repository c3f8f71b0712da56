#include "deepscan/mtsrebuild.h"

#include <cstring>

#include "app/settings.h"
#include "base/heap.h"
#include "base/log.h"
#include "core/filetree.h"
#include "core/filetypetable.h"
#include "core/recordtable.h"
#include "core/volumelist.h"
#include "deepscan/carvingconsumer.h"
#include "scanbase/scanhitstore.h"
#include "scanbase/scanprogress.h"

namespace {

constexpr unsigned kTagMtsExtents = 4113;

int32_t NextCounter(int32_t last) { return last < 0 ? 0 : (last + 1) & 15; }

// A piece shorter than a chunk of packets (a few clusters of a file) may hold no packet of a PID
// the stream carries: muxers repeat the program association table only every tenth of a second
// or so, and at a high bit rate a short piece falls between two of them.
bool ShortPiece(const MtsFragmentInfo& f) {
  return f.endLba > f.startLba && f.endLba - f.startLba < kMtsChunkBytes / 512;
}

// The chain's ends as one fragment each: a fragment without packets of a PID leaves that PID's
// counter where it was, so a PID the first (last) fragment lacks takes its start (last) counter
// from the nearest fragment that carries it.
MtsFragmentInfo ChainHead(const std::vector<MtsFragmentInfo>& chain) {
  MtsFragmentInfo head = chain.front();
  for (int k = 0; k < 4; ++k)
    for (size_t i = 1; i < chain.size() && head.startCounters[k] < 0; ++i)
      head.startCounters[k] = chain[i].startCounters[k];
  return head;
}

MtsFragmentInfo ChainTail(const std::vector<MtsFragmentInfo>& chain) {
  MtsFragmentInfo tail = chain.back();
  for (int k = 0; k < 4; ++k)
    for (size_t i = chain.size() - 1; i-- > 0 && tail.lastCounters[k] < 0;)
      tail.lastCounters[k] = chain[i].lastCounters[k];
  return tail;
}

// The chain starts at a fragment that begins a stream (counters 0 on the PAT, video and audio
// PIDs) when there is one, so the chain grows mostly forward.
size_t ChainStart(const std::vector<MtsFragmentInfo>& fragments) {
  for (size_t i = 0; i < fragments.size(); ++i) {
    const MtsFragmentInfo& f = fragments[i];
    if (f.startCounters[0] == 0 && f.startCounters[1] == 0 && f.startCounters[2] == 0) return i;
  }
  return 0;
}

}  // namespace

VolumeContext MakeVideoFileView(const CString& devicePath) {
  VolumeContext view;
  view.name = GetLangStr(u"VideoFile");
  view.label = view.name;
  view.type = kVolTypeFindFile;
  view.devicePath = devicePath;
  view.foundBy = kFoundBySignature;
  CreateRootAndLostFolders(view);
  if (view.idLimit < kTypeViewFirstFileId) view.idLimit = kTypeViewFirstFileId;
  return view;
}

bool MtsFragmentFollows(const MtsFragmentInfo& a, const MtsFragmentInfo& b) {
  int compared = 0;
  for (int k = 0; k < 4; ++k) {
    // A PID that neither fragment carries (a stream without subtitles) says nothing either way.
    if (a.lastCounters[k] < 0 && b.startCounters[k] < 0) continue;
    // Nor does one that a short piece lacks while the other side carries it. A long piece that
    // lacks it belongs to another stream.
    if ((b.startCounters[k] < 0 && ShortPiece(b)) || (a.lastCounters[k] < 0 && ShortPiece(a))) continue;
    if (NextCounter(a.lastCounters[k]) != b.startCounters[k]) return false;
    ++compared;
  }
  return compared > 0;
}

bool IsValidMtsFragment(const MtsFragmentInfo& f, uint64_t deviceSectors) {
  return f.endLba > f.startLba && f.endLba <= deviceSectors;
}

namespace {

// The fragment's packets stop at (or a few sectors before) sectors that could not be read.
bool EndMeetsUnreadable(const MtsFragmentInfo& f, const UnreadableSectors& bad) {
  if (bad.Empty()) return false;
  const uint64_t end = f.endLba;
  const uint64_t after = end > UINT64_MAX - kMtsUnreadableReach ? UINT64_MAX : end + kMtsUnreadableReach;
  return bad.Meets(end - std::min<uint64_t>(end, 1), after);
}

// The fragment began inside a stream just after sectors that could not be read.
bool StartMeetsUnreadable(const MtsFragmentInfo& f, const UnreadableSectors& bad) {
  const uint64_t start = f.startLba;
  return !bad.Empty() && f.state != kMtsFromStreamStart &&
         bad.Meets(start - std::min(start, kMtsUnreadableReach), start + 1);
}

// Whether b carries the streams a's packets stop with (the PIDs, not their counters): b may be
// what came after a.
bool SameStreams(const MtsFragmentInfo& a, const MtsFragmentInfo& b) {
  int shared = 0;
  for (int k = 0; k < 4; ++k) {
    const bool inA = a.lastCounters[k] >= 0, inB = b.startCounters[k] >= 0;
    if (inA && inB) ++shared;
    else if (inA != inB && !ShortPiece(inA ? b : a)) return false;
  }
  return shared > 0;
}

}  // namespace

bool MtsFragmentMeetsUnreadable(const MtsFragmentInfo& f, const UnreadableSectors& bad) {
  if (bad.Empty()) return false;
  if (EndMeetsUnreadable(f, bad)) return true;
  return StartMeetsUnreadable(f, bad);
}

bool MakeMtsFileRecord(FileRecord& rec, const std::vector<MtsFragmentInfo>& chain) {
  std::memset(static_cast<void*>(&rec), 0, sizeof rec);
  if (chain.empty()) return false;
  const uint32_t bytes = uint32_t(chain.size() * 16);
  rec.blob = static_cast<uint8_t*>(AllocMem(bytes, kTagMtsExtents));
  uint64_t sectors = 0;
  CString line(u"FileFrag(LBA,Size): ");
  for (size_t i = 0; i < chain.size(); ++i) {
    const uint64_t pair[2] = {chain[i].startLba, chain[i].endLba - chain[i].startLba};
    std::memcpy(rec.blob + i * 16, pair, 16);
    sectors += pair[1];
    line += FormatCString(u"[0x%llx,0x%llx]", (unsigned long long)chain[i].startLba,
                          (unsigned long long)chain[i].endLba);
  }
  WriteLog(line);
  const uint32_t phase = chain.front().phase;
  rec.blobLength = bytes;
  rec.parent = kMtsFileType;
  rec.typeId = kMtsFileType;
  rec.size = sectors * 512 - phase;
  rec.filesBelow = int32_t(phase);
  rec.flags = kRecInUse | kRecExtentList;
  const CString name = FormatCString(u"0x%llX.mts", (unsigned long long)chain.front().startLba);
  SetRecordName(rec, name.GetString());
  return true;
}

void ChainMtsFragments(std::vector<MtsFragmentInfo> hits, VolumeContext& volume, uint64_t deviceSectors,
                       const UnreadableSectors& bad) {
  // A stream whose packets stop at sectors that could not be read ran on past them; what came
  // after may lie elsewhere (past a cut, among other files), found as a piece that began inside
  // a stream but follows no fragment, as the packets lost there broke the counters. Such a
  // chain is only part of a clip: it is not whole while any stream stops at a read error.
  bool streamStopsAtUnreadable = false;
  for (const MtsFragmentInfo& f : hits) streamStopsAtUnreadable = streamStopsAtUnreadable || EndMeetsUnreadable(f, bad);
  // And the other way round: a piece that begins inside a stream just after such sectors, and
  // follows no fragment, is the rest of a stream whose link was lost there. Any chain of the same
  // streams may be the one it continued: none of them is known to end where its packets stop.
  std::vector<MtsFragmentInfo> resumed;
  for (const MtsFragmentInfo& f : hits) {
    if (!StartMeetsUnreadable(f, bad)) continue;
    bool follows = false;
    for (const MtsFragmentInfo& g : hits) follows = follows || (&g != &f && MtsFragmentFollows(g, f));
    if (!follows) resumed.push_back(f);
  }
  while (!hits.empty()) {
    const size_t first = ChainStart(hits);
    std::vector<MtsFragmentInfo> chain{hits[first]};
    hits.erase(hits.begin() + long(first));
    for (bool placed = true; placed;) {
      placed = false;
      const MtsFragmentInfo head = ChainHead(chain);
      const MtsFragmentInfo tail = ChainTail(chain);
      for (size_t i = 0; i < hits.size(); ++i) {
        if (MtsFragmentFollows(hits[i], head)) {
          chain.insert(chain.begin(), hits[i]);
        } else if (MtsFragmentFollows(tail, hits[i])) {
          chain.push_back(hits[i]);
        } else {
          continue;
        }
        hits.erase(hits.begin() + long(i));
        placed = true;
        break;
      }
    }

    bool valid = true;
    for (const MtsFragmentInfo& f : chain) valid = valid && IsValidMtsFragment(f, deviceSectors);
    if (!valid) {
      // A fragment read back from a damaged scan-state file, or one ending before it starts,
      // would send copy-out across the device: the video is not offered.
      WriteLogFmt(u"MTS video at 0x%I64X dropped: a fragment lies outside the device", uint64_t(chain.front().startLba));
    } else {
      FileRecord rec;
      // A chain that begins at its stream start is a whole clip, however short; one found only
      // from inside a stream needs the size to be told from stray packets.
      const bool fromStart = chain.front().state == kMtsFromStreamStart;
      if (MakeMtsFileRecord(rec, chain) && (fromStart || rec.size > kMinMtsFileBytes)) {
        bool damaged = !fromStart && streamStopsAtUnreadable;
        for (const MtsFragmentInfo& f : chain) damaged = damaged || MtsFragmentMeetsUnreadable(f, bad);
        const MtsFragmentInfo tail = ChainTail(chain);
        for (const MtsFragmentInfo& r : resumed) {
          bool own = false;
          for (const MtsFragmentInfo& f : chain) own = own || f.startLba == r.startLba;
          damaged = damaged || (!own && SameStreams(tail, r));
        }
        if (damaged) {
          WriteLogFmt(u"MTS video at 0x%I64X: its packets stop at sectors that could not be read; marked damaged",
                      uint64_t(chain.front().startLba));
          rec.flags = uint16_t(rec.flags | kRecDamaged);
        }
        EnsureCategoryFolder(volume, kMtsFileType);
        if (AddFileRecord(volume, rec, 1) == 0) FreeFileRecord(rec);
      } else {
        FreeFileRecord(rec);
      }
    }
    for (const MtsFragmentInfo& f : chain) LogMtsFragment(f);
    WriteLog(u"------------------------------------------------------------------------ \n");
  }
}

std::vector<MtsFragmentInfo> CollectMtsFragments() {
  std::vector<SectorHit> hits;
  CollectAllHits(hits);
  std::vector<MtsFragmentInfo> out;
  for (const SectorHit& h : hits) {
    if ((h.kind != kKindMtsStart && h.kind != kKindMtsFragment) || !h.detail) continue;
    MtsFragmentInfo f;
    std::memcpy(&f, h.detail, sizeof f);
    out.push_back(f);
  }
  return out;
}

bool RebuildMtsFiles(std::vector<VolumeContext>& volumes) {
  PostProgressText(GetLangStr(u"ReassemVideo"), GetLangStr(u"HandFoundInfo"), CString());
  const VolumeContext target = ScanTarget();
  VolumeContext volume = MakeVideoFileView(target.devicePath);
  const uint64_t deviceSectors = target.deviceSectors != 0 ? target.deviceSectors : TargetEndLba(target);
  ChainMtsFragments(CollectMtsFragments(), volume, deviceSectors, ScanUnreadableSectors());
  volumes.push_back(volume);
  return true;
}

void LogMtsFragment(const MtsFragmentInfo& f) {
  WriteLogFmt(u"lba: %llu   offset: %u     %d %d %d %d lba: %llu   offset: %u   %d %d %d %d",
              (unsigned long long)f.startLba, unsigned(f.phase), int(f.startCounters[0]), int(f.startCounters[1]),
              int(f.startCounters[2]), int(f.startCounters[3]), (unsigned long long)f.endLba, unsigned(f.goodBytes),
              int(f.lastCounters[0]), int(f.lastCounters[1]), int(f.lastCounters[2]), int(f.lastCounters[3]));
}
