#include "core/deletedclaims.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "base/heap.h"
#include "core/dataextents.h"
#include "core/diskreader.h"
#include "core/recordtable.h"

namespace {

constexpr unsigned kTagCutExtents = 318;
constexpr uint32_t kLiveOwner = UINT32_MAX - 1;
constexpr uint32_t kContested = UINT32_MAX;
// A contested stretch's unsettled group (see Segment) when the claims over it were too many to
// weigh: none of them is proven to have lost it.
constexpr uint32_t kAllUnsettled = UINT32_MAX;
// Deleted files weighed against each other over one stretch of sectors; past this, no one
// holds it.
constexpr size_t kMaxWeighed = 256;

// Where a piece that is none of its file's data begins in the file: never, so it cuts nothing.
constexpr uint64_t kNotData = UINT64_MAX;

// A stretch of sectors a file's data lies on, and where in the file it begins (in sectors).
struct Piece {
  uint64_t start = 0, end = 0;
  uint64_t fileSector = 0;
  uint32_t owner = 0;  // index of the claim, or kLiveOwner
};

struct Claim {
  uint32_t id = 0;
  // The span its times allow for its writing, in seconds: from its creation (the time its
  // driver wrote when it made the file; a copy keeps its source's modification time, never
  // this one) to the later of its creation and modification. A file without a creation time
  // has only the latter.
  uint64_t created = 0, latest = 0;
  uint64_t needed = 0;       // sectors of the file's size
  uint64_t certain = UINT64_MAX;  // sectors of its runs that are more than a guess
  bool shortRuns = false;    // the runs end before the size does
  bool shadow = false;       // no runs of its own: its claim reaches where it wrote
  bool whole = false;        // its runs read it whole by its own format
  bool older = false;        // something written since holds a sector of its own runs
  bool foreign = false;      // its runs begin with bytes its format never begins with
  bool keyed = false;        // key below was asked for
  uint32_t twin = 0;         // the first claim of the same entry moved or renamed (itself if none)
  uint64_t size = 0;
  ClaimTieKey key;
  DataExtentList extents;    // the runs up to the file's size
  std::vector<Piece> pieces;  // what it claims: its runs, or the reach of its claim
};

// Who holds each sector that some file claims: disjoint segments keyed by their start.
struct Segment {
  uint64_t end = 0;
  uint32_t owner = 0;
  // Of a contested stretch (owner kContested): the claims over it that no other one there is
  // proven to have been written over, as an index into the settler's groups (0: none, so every
  // claim there lost it), or kAllUnsettled. Such a claim has not provably lost the stretch: it
  // is damaged but keeps it.
  uint32_t unsettled = 0;
};
using OwnerMap = std::map<uint64_t, Segment>;
// The union of the stretches handed out so far, merged.
using CoverMap = std::map<uint64_t, uint64_t>;

// The extents that hold the first `sectors` sectors of the file; false when they hold none.
bool TrimToSize(DataExtentList& extents, uint64_t sectors) {
  uint64_t left = sectors;
  size_t keep = 0;
  for (; keep < extents.size() && left != 0; ++keep) {
    DataExtent& e = extents[keep];
    if (e.sectorCount > left) e.sectorCount = left;
    left -= e.sectorCount;
  }
  extents.resize(keep);
  return !extents.empty();
}

// The record keeps the first cut sectors of its runs (extents, up to its size) as an explicit
// extent list and is marked damaged; a compressed file's cut falls on a unit's start. True when
// it was not marked before.
// The record's runs become the explicit list kept. The resident and attribute-list states are
// dropped with the runs they named.
void HoldExtents(FileRecord& rec, const DataExtentList& kept) {
  uint8_t* blob = nullptr;
  const uint64_t bytes = uint64_t(kept.size()) * 16;
  if (bytes != 0 && bytes <= 0xFFFFFFF0u) {
    blob = static_cast<uint8_t*>(AllocMem(bytes, kTagCutExtents));
    for (size_t i = 0; i < kept.size(); ++i) {
      std::memcpy(blob + 16 * i, &kept[i].startLba, 8);
      std::memcpy(blob + 16 * i + 8, &kept[i].sectorCount, 8);
    }
  }
  if (rec.blob) FreeMem(rec.blob);
  rec.blob = blob;
  rec.blobLength = blob ? uint32_t(bytes) : 0;
  rec.flags = uint16_t((rec.flags & ~(kRecResident | kRecAttrList | kRecAttrListOnDisk)) | kRecExtentList);
}

bool KeepUpTo(FileRecord& rec, const DataExtentList& extents, uint64_t cut, uint64_t unitSectors) {
  if ((rec.flags & kRecCompressed) && unitSectors != 0) cut -= cut % unitSectors;
  DataExtentList kept = extents;
  TrimToSize(kept, cut);
  const uint16_t flags = rec.flags;
  HoldExtents(rec, kept);
  rec.flags = uint16_t(rec.flags | kRecDamaged);
  return !(flags & kRecDamaged);
}

void MakePieces(Claim& c, const DataExtentList& runs, uint32_t owner) {
  uint64_t at = 0;
  for (const DataExtent& e : runs) {
    // Holes hold no clusters, and runs marked unreadable none this file can read.
    if (e.sectorCount != 0 && !IsHoleExtent(e) && !IsUnreadableExtent(e) && e.startLba <= UINT64_MAX - e.sectorCount)
      c.pieces.push_back(Piece{e.startLba, e.startLba + e.sectorCount, at, owner});
    at = e.sectorCount > UINT64_MAX - at ? UINT64_MAX : at + e.sectorCount;
  }
}

// Calls emit(from, to) for each stretch of [start, end) that the cover map does not hold.
template <typename Emit>
void ForEachGap(const CoverMap& cover, uint64_t start, uint64_t end, Emit emit) {
  uint64_t pos = start;
  auto it = cover.upper_bound(start);
  if (it != cover.begin()) pos = std::max(pos, std::prev(it)->second);
  for (; pos < end; ++it) {
    const uint64_t next = it != cover.end() ? std::min(it->first, end) : end;
    if (next > pos) emit(pos, next);
    if (it == cover.end() || it->first >= end) break;
    pos = std::max(pos, it->second);
  }
}

void Cover(CoverMap& cover, uint64_t start, uint64_t end) {
  auto it = cover.upper_bound(start);
  if (it != cover.begin()) {
    auto prev = std::prev(it);
    if (prev->second >= start) {
      start = prev->first;
      end = std::max(end, prev->second);
      it = cover.erase(prev);
    }
  }
  while (it != cover.end() && it->first <= end) {
    end = std::max(end, it->second);
    it = cover.erase(it);
  }
  cover.emplace(start, end);
}

// The pieces as disjoint segments: a sector one claim alone asks for is its, one that several
// ask for goes to the segment decide(owners open there) gives (its owner, or kContested with the
// claims that did not provably lose it). Segments come in order of their start.
using OpenOwners = std::map<uint32_t, uint32_t>;  // owner -> open pieces
template <typename Decide>
std::vector<std::pair<uint64_t, Segment>> Sweep(const std::vector<const Piece*>& pieces, Decide decide) {
  struct Event {
    uint64_t at;
    int delta;
    uint32_t owner;
  };
  std::vector<Event> events;
  events.reserve(pieces.size() * 2);
  for (const Piece* p : pieces) {
    events.push_back({p->start, +1, p->owner});
    events.push_back({p->end, -1, p->owner});
  }
  std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
  OpenOwners active;
  std::vector<std::pair<uint64_t, Segment>> out;
  for (size_t i = 0; i < events.size();) {
    const uint64_t at = events[i].at;
    for (; i < events.size() && events[i].at == at; ++i) {
      if (events[i].delta > 0) {
        ++active[events[i].owner];
      } else if (auto it = active.find(events[i].owner); it != active.end() && --it->second == 0) {
        active.erase(it);
      }
    }
    if (active.empty() || i == events.size()) continue;
    Segment seg = decide(active);
    seg.end = events[i].at;
    if (!out.empty() && out.back().second.end == at && out.back().second.owner == seg.owner &&
        out.back().second.unsettled == seg.unsettled)
      out.back().second.end = seg.end;
    else
      out.push_back({at, seg});
  }
  return out;
}

class ClaimSettler {
 public:
  ClaimSettler(VolumeContext& vol, const DeletedClaimRules& rules) : vol_(vol), rules_(rules) {}

  uint32_t Run() {
    std::vector<Piece> live;
    Collect(live);
    if (claims_.empty()) return MarkTakenStarts();
    if (!live.empty()) {
      std::vector<const Piece*> all;
      for (const Piece& p : live) all.push_back(&p);
      Hand(all);
    }
    FindTwins();
    JudgeContested();
    JudgeHeads();
    // A file whose start is not its own was written over since it was deleted: nothing of it
    // can be had, and in a tie it is the older.
    for (Claim& c : claims_)
      if (c.foreign) c.older = true;
    std::vector<const Piece*> pieces;
    for (const Claim& c : claims_)
      for (const Piece& p : c.pieces) pieces.push_back(&p);
    Place(Sweep(pieces, [&](const OpenOwners& open) { return Winner(open); }));
    uint32_t damaged = MarkTakenStarts();
    for (const Claim& c : claims_)
      if (Cut(c) || MarkShort(c)) ++damaged;
    return damaged;
  }

 private:
  void Collect(std::vector<Piece>& live) {
    for (uint32_t id = 1; id < vol_.idLimit; ++id) {
      FileRecord* rec = GetFileRecord(vol_, id, 1);
      if (!rec) continue;
      const uint16_t flags = rec->flags;
      const uint64_t size = rec->size;
      const bool deleted = !(flags & kRecInUse);
      // Data inside an MFT record takes no cluster.
      if ((flags & kRecDirectory) || size == 0 || ((flags & kRecResident) && !(flags & kRecExtentList))) continue;
      // A live file marked damaged has runs that are a guess (a chain whose table is lost).
      if (!deleted && (!rules_.liveHold || (flags & kRecDamaged))) continue;
      Claim c;
      c.id = id;
      c.needed = size / kSectorBytes + (size % kSectorBytes != 0);
      c.size = size;
      bool runs = GetRecordExtents(vol_, id, c.extents);
      if (!runs && deleted) noRuns_.push_back(id);
      runs = runs && TrimToSize(c.extents, c.needed);
      if (!deleted) {
        if (!runs) continue;
        MakePieces(c, c.extents, kLiveOwner);
        live.insert(live.end(), c.pieces.begin(), c.pieces.end());
        continue;
      }
      // A file without runs, or one an earlier settle cut, still claims where it wrote.
      DataExtentList reach;
      const bool reaches = rules_.claimReach && (!runs || (flags & kRecDamaged)) &&
                           rules_.claimReach(id, *rec, reach) && TrimToSize(reach, c.needed);
      DataExtentList own;
      if (rules_.ownSectors) rules_.ownSectors(id, *rec, own);
      if (!runs && !reaches && own.empty()) continue;
      if (!runs) c.extents.clear();
      c.shadow = !runs;
      c.shortRuns = runs && ExtentSectors(c.extents) < c.needed;
      if (rules_.certainSectors) c.certain = rules_.certainSectors(id, *rec);
      c.older = c.shadow || (runs && HoldsTakenSector(c.extents));
      const uint32_t created = rec->ctime, modified = rec->mtime;
      c.latest = std::max(created, modified);
      c.created = created != 0 ? created : c.latest;
      MakePieces(c, reaches ? reach : c.extents, uint32_t(claims_.size()));
      for (const DataExtent& e : own)
        if (e.sectorCount != 0 && !IsHoleExtent(e) && !IsUnreadableExtent(e) &&
            e.startLba <= UINT64_MAX - e.sectorCount)
          c.pieces.push_back(Piece{e.startLba, e.startLba + e.sectorCount, kNotData, uint32_t(claims_.size())});
      claims_.push_back(std::move(c));
    }
  }

  // A file moved or renamed and then deleted leaves its old entry beside the new one (a move to
  // the trash, a save through a temporary name): both name the same runs, size and times. They
  // are one file's data, not two files written over each other, and never contest each other.
  void FindTwins() {
    std::map<std::tuple<uint64_t, uint64_t, uint64_t, std::vector<std::pair<uint64_t, uint64_t>>>, uint32_t> first;
    for (uint32_t i = 0; i < claims_.size(); ++i) {
      Claim& c = claims_[i];
      c.twin = i;
      if (c.shadow || c.shortRuns || c.extents.empty()) continue;
      std::vector<std::pair<uint64_t, uint64_t>> runs;
      for (const DataExtent& e : c.extents) runs.emplace_back(e.startLba, e.sectorCount);
      c.twin = first.emplace(std::make_tuple(c.size, c.created, c.latest, std::move(runs)), i).first->second;
    }
  }
  bool Twins(uint32_t a, uint32_t b) const {
    return a < claims_.size() && b < claims_.size() && claims_[a].twin == claims_[b].twin;
  }

  // Claims whose pieces meet another deleted file's are asked whether their runs read them
  // whole. Nobody else's are: a file that contests nothing keeps its runs anyway.
  void JudgeContested() {
    if (!rules_.readsWhole) return;
    struct Event {
      uint64_t at;
      bool start;
      uint32_t owner;
    };
    std::vector<Event> events;
    for (const Claim& c : claims_)
      for (const Piece& p : c.pieces) {
        events.push_back({p.start, true, p.owner});
        events.push_back({p.end, false, p.owner});
      }
    // Ends before starts at one place: pieces that only touch do not meet.
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
      return a.at != b.at ? a.at < b.at : a.start < b.start;
    });
    // While two or more claims are open, every open one is marked; so only the newly opened
    // ones and the one that was open alone before need marking, and the sweep stays linear.
    std::map<uint32_t, uint32_t> active;
    std::vector<bool> contested(claims_.size(), false);
    std::vector<uint32_t> opened;
    for (size_t i = 0; i < events.size();) {
      const uint64_t at = events[i].at;
      const uint32_t alone = active.size() == 1 ? active.begin()->first : UINT32_MAX;
      opened.clear();
      for (; i < events.size() && events[i].at == at; ++i) {
        if (events[i].start) {
          ++active[events[i].owner];
          opened.push_back(events[i].owner);
        } else if (auto it = active.find(events[i].owner); it != active.end() && --it->second == 0) {
          active.erase(it);
        }
      }
      if (opened.empty() || active.size() < 2) continue;
      for (uint32_t owner : opened) contested[owner] = true;
      if (alone != UINT32_MAX && active.count(alone)) contested[alone] = true;
    }
    for (uint32_t i = 0; i < claims_.size(); ++i) {
      Claim& c = claims_[i];
      if (!contested[i] || c.shadow || c.shortRuns || c.certain < c.needed) continue;
      const FileRecord* rec = GetFileRecord(vol_, c.id, 1);
      c.whole = rec && !(rec->flags & kRecDamaged) && rules_.readsWhole(c.id, *rec, c.extents);
    }
  }

  // Each deleted file with runs of its own is asked whether its first sector is its own, in the
  // order of that sector on the disk (one sector each).
  void JudgeHeads() {
    if (!rules_.headForeign) return;
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < claims_.size(); ++i)
      if (!claims_[i].shadow && !claims_[i].whole && !claims_[i].extents.empty()) order.push_back(i);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      return claims_[a].extents.front().startLba < claims_[b].extents.front().startLba;
    });
    for (uint32_t i : order) {
      Claim& c = claims_[i];
      const FileRecord* rec = GetFileRecord(vol_, c.id, 1);
      c.foreign = rec && rules_.headForeign(c.id, *rec, c.extents);
    }
  }

  // Who of the deleted files open over a stretch of sectors holds it: the one that was written
  // there last by every other's account. Where that one is a file whose start is not its own,
  // no one does. Where none is (the order is not proven), no one holds it either, but the files
  // there that no other is proven to have been written over have not lost it: they are damaged,
  // yet keep what their runs hold there.
  Segment Winner(const OpenOwners& open) {
    if (open.size() == 1) {
      const uint32_t only = open.begin()->first;
      return Segment{0, claims_[only].foreign ? kContested : only, 0};
    }
    // No disk holds so many generations of one cluster whose files are all still named.
    if (open.size() > kMaxWeighed) return Segment{0, kContested, kAllUnsettled};
    // Whoever beats every other beats the candidate of the moment when met, and is never
    // beaten after: one pass finds it, where it exists, and a second proves it.
    uint32_t best = open.begin()->first;
    for (const auto& [owner, count] : open)
      if (owner != best && Beats(owner, best)) best = owner;
    for (const auto& [owner, count] : open)
      if (owner != best && !Beats(best, owner) && !Twins(best, owner)) return Segment{0, kContested, Unsettled(open)};
    return Segment{0, claims_[best].foreign ? kContested : best, 0};
  }

  // The group of the open files that no other open one is proven to have been written over (a
  // file whose start is not its own is never among them); 0 for none.
  uint32_t Unsettled(const OpenOwners& open) {
    std::vector<uint32_t> group;
    for (const auto& [owner, count] : open) {
      if (claims_[owner].foreign) continue;
      bool beaten = false;
      for (const auto& [other, n] : open)
        if (other != owner && !Twins(other, owner) && Beats(other, owner)) {
          beaten = true;
          break;
        }
      if (!beaten) group.push_back(owner);
    }
    if (group.empty()) return 0;
    // Stretches side by side over the same files share one group.
    if (groups_.back() != group) groups_.push_back(std::move(group));
    return uint32_t(groups_.size() - 1);
  }

  bool InUnsettled(uint32_t group, uint32_t self) const {
    if (group == kAllUnsettled) return true;
    if (group == 0 || group >= groups_.size()) return false;
    for (uint32_t owner : groups_[group])
      if (owner == self || Twins(owner, self)) return true;
    return false;
  }

  // Whether deleted file a was written over b where they meet, as far as their bytes and times
  // prove it. Never true both ways.
  bool Beats(uint32_t a, uint32_t b) {
    const Claim &x = claims_[a], &y = claims_[b];
    // Bytes that close the file's format at its size come before any time.
    if (x.whole != y.whole) return x.whole;
    // A sequence that numbers every write of the volume is the order of writing itself.
    if (rules_.sequenceFirst) {
      const uint64_t sx = Key(a).sequence, sy = Key(b).sequence;
      if (sx != 0 && sy != 0 && sx != sy) return sx > sy;
    }
    // The driver's own stamps, on its one clock: a file whose record was last changed before
    // the other was made had all its data written before the other's, whatever dates a copy or
    // a touch put on either. Stamps that say it both ways (hostile or broken) say nothing.
    if (rules_.tieKey) {
      const ClaimTieKey &kx = Key(a), &ky = Key(b);
      const bool aLater = ky.changed != 0 && kx.born != 0 && ky.changed < kx.born;
      const bool bLater = kx.changed != 0 && ky.born != 0 && kx.changed < ky.born;
      if (aLater != bLater) return aLater;
    }
    // A later time makes a file newer only where its creation does not say it is the older: a
    // copy keeps its source's modification time, so that time may lie anywhere.
    if (x.latest != y.latest) return x.latest > y.latest && !CreatedBefore(a, b);
    if (CreatedBefore(a, b)) return false;
    // Times of one second: a finer order, then what the map says each lost since.
    if (rules_.tieKey) {
      const ClaimTieKey &kx = Key(a), &ky = Key(b);
      if (kx.sequence != ky.sequence || kx.fine != ky.fine)
        return std::tie(kx.sequence, kx.fine) > std::tie(ky.sequence, ky.fine);
    }
    // A file that lost a sector of its own runs to something written since it was deleted is
    // known to be older than a write of that time or later; of the other nothing such is known
    // (written in the same second, the file that went on the disk last is not under anything).
    return !x.older && y.older;
  }

  // Whether a's creation is before b's: to the second, then on the tie key's finer clock.
  bool CreatedBefore(uint32_t a, uint32_t b) {
    if (claims_[a].created != claims_[b].created) return claims_[a].created < claims_[b].created;
    if (!rules_.tieKey) return false;
    const uint64_t ca = Key(a).created, cb = Key(b).created;
    return ca != 0 && cb != 0 && ca < cb;
  }

  const ClaimTieKey& Key(uint32_t i) {
    Claim& c = claims_[i];
    if (!c.keyed && rules_.tieKey) {
      const FileRecord* rec = GetFileRecord(vol_, c.id, 1);
      if (rec) c.key = rules_.tieKey(c.id, *rec);
    }
    c.keyed = true;
    return c.key;
  }

  void Hand(const std::vector<const Piece*>& pieces) {
    // Live files all carry one owner: they never contest one another.
    Place(Sweep(pieces, [](const OpenOwners&) { return Segment{0, kLiveOwner, 0}; }));
  }

  // The segments' sectors that no earlier (later written) claim holds become theirs.
  void Place(const std::vector<std::pair<uint64_t, Segment>>& segments) {
    for (const auto& [start, seg] : segments) {
      // clang 14 cannot capture a structured binding in a lambda
      const uint32_t owner = seg.owner, unsettled = seg.unsettled;
      ForEachGap(cover_, start, seg.end,
                 [&](uint64_t from, uint64_t to) { owners_.emplace(from, Segment{to, owner, unsettled}); });
    }
    for (const auto& [start, seg] : segments) Cover(cover_, start, seg.end);
  }

  // Where in the file (in sectors) its first taken sector lies; UINT64_MAX for none. Every
  // sector a claim asks for was handed to someone, itself, a later file or no one (contested).
  // unsettled: set where a sector before that is contested without the file provably losing it.
  uint64_t FirstTaken(uint32_t self, bool& unsettled) const {
    uint64_t cut = UINT64_MAX;
    for (const Piece& p : claims_[self].pieces) {
      if (p.fileSector == kNotData || p.fileSector >= cut) continue;
      auto it = owners_.upper_bound(p.start);
      if (it != owners_.begin()) --it;
      for (uint64_t pos = p.start; pos < p.end && it != owners_.end(); ++it) {
        if (it->second.end <= pos) continue;
        if (it->first > pos) pos = it->first;
        if (pos >= p.end) break;
        const uint64_t to = std::min(p.end, it->second.end);
        uint64_t taken = UINT64_MAX;
        const bool own = it->second.owner == self || Twins(it->second.owner, self);
        const bool unproven = !own && it->second.owner == kContested && InUnsettled(it->second.unsettled, self);
        if (unproven) unsettled = true;
        if (!own && !unproven) {
          taken = pos;
        } else if (rules_.freeSectors) {
          const uint64_t free = rules_.freeSectors(pos, to - pos);
          if (free < to - pos) taken = pos + free;
        }
        if (taken != UINT64_MAX) {
          cut = std::min(cut, p.fileSector + (taken - p.start));
          break;
        }
        pos = to;
      }
    }
    return cut;
  }

  // A file is cut before its first taken sector. One that shares sectors whose order nothing
  // proves is damaged but keeps all its runs hold: neither it nor the other file is left out of
  // a copy, which writes each as incomplete.
  bool Cut(const Claim& c) {
    if (c.shadow) return false;
    bool unsettled = false;
    uint64_t cut = FirstTaken(uint32_t(&c - claims_.data()), unsettled);
    // Past its certain part the file is a guess, never whole.
    if (c.certain < c.needed) cut = std::min(cut, c.certain);
    // A file whose start is not its own was written over: nothing of it can be had.
    if (c.foreign) cut = 0;
    if (cut == UINT64_MAX) return unsettled && MarkDamaged(c.id);
    FileRecord* rec = GetFileRecord(vol_, c.id, 1);
    return rec && KeepUpTo(*rec, c.extents, cut, rules_.compressionUnitSectors);
  }

  // True when the file was not marked damaged before.
  bool MarkDamaged(uint32_t id) {
    FileRecord* rec = GetFileRecord(vol_, id, 1);
    if (!rec) return false;
    const uint16_t flags = rec->flags;
    rec->flags = uint16_t(flags | kRecDamaged);
    return !(flags & kRecDamaged);
  }

  // A deleted file whose runs end before its size (a FAT file whose start the free clusters
  // after it cannot hold: the others are taken) cannot be had whole either.
  bool MarkShort(const Claim& c) { return c.shortRuns && !c.shadow && MarkDamaged(c.id); }

  // Whether the allocation map shows a sector of the runs in use.
  bool HoldsTakenSector(const DataExtentList& runs) const {
    if (!rules_.freeSectors) return false;
    for (const DataExtent& e : runs)
      if (e.sectorCount != 0 && !IsHoleExtent(e) && !IsUnreadableExtent(e) &&
          rules_.freeSectors(e.startLba, e.sectorCount) < e.sectorCount)
        return true;
    return false;
  }

  // Deleted files whose runs gave nothing because their first cluster is in use again (a FAT
  // file's start): nothing of them can be read.
  uint32_t MarkTakenStarts() {
    uint32_t marked = 0;
    if (!rules_.freeSectors) return 0;
    for (uint32_t id : noRuns_) {
      FileRecord* rec = GetFileRecord(vol_, id, 1);
      if (!rec) continue;
      const uint64_t lba = rec->lba;
      const uint16_t flags = rec->flags;
      if (lba == 0 || (flags & kRecDamaged) || rules_.freeSectors(lba, 1) != 0) continue;
      rec->flags = uint16_t(flags | kRecDamaged);
      ++marked;
    }
    return marked;
  }

  VolumeContext& vol_;
  const DeletedClaimRules& rules_;
  std::vector<Claim> claims_;
  std::vector<uint32_t> noRuns_;
  OwnerMap owners_;
  CoverMap cover_;
  // The unsettled groups of contested stretches; the first, empty, is none.
  std::vector<std::vector<uint32_t>> groups_{1};
};

}  // namespace

uint32_t SettleDeletedClaims(VolumeContext& vol, const DeletedClaimRules& rules) {
  ClaimSettler settler(vol, rules);
  return settler.Run();
}

uint32_t CutFilesAtSectorsInUse(VolumeContext& vol, const std::function<uint64_t(uint64_t, uint64_t)>& freeSectors,
                                uint64_t compressionUnitSectors) {
  if (!freeSectors) return 0;
  uint32_t marked = 0;
  for (uint32_t id = 1; id < vol.idLimit; ++id) {
    FileRecord* rec = GetFileRecord(vol, id, 1);
    if (!rec) continue;
    const uint16_t flags = rec->flags;
    const uint64_t size = rec->size;
    if ((flags & kRecDirectory) || size == 0 || ((flags & kRecResident) && !(flags & kRecExtentList))) continue;
    DataExtentList extents;
    if (!GetRecordExtents(vol, id, extents) || !TrimToSize(extents, size / kSectorBytes + (size % kSectorBytes != 0)))
      continue;
    uint64_t at = 0, cut = UINT64_MAX;
    for (const DataExtent& e : extents) {
      if (e.sectorCount != 0 && !IsHoleExtent(e) && !IsUnreadableExtent(e)) {
        const uint64_t free = freeSectors(e.startLba, e.sectorCount);
        if (free < e.sectorCount) {
          cut = at + free;
          break;
        }
      }
      at = e.sectorCount > UINT64_MAX - at ? UINT64_MAX : at + e.sectorCount;
    }
    // The table may have grown a chunk while the runs were read.
    if (cut != UINT64_MAX && (rec = GetFileRecord(vol, id, 1)) && KeepUpTo(*rec, extents, cut, compressionUnitSectors))
      ++marked;
  }
  return marked;
}

std::function<uint64_t(uint64_t, uint64_t)> FreeOutsideSpan(uint64_t first, uint64_t sectors,
                                                            std::function<uint64_t(uint64_t, uint64_t)> freeInside) {
  if (!freeInside || sectors > UINT64_MAX - first) return {};
  const uint64_t end = first + sectors;
  return [first, end, inner = std::move(freeInside)](uint64_t lba, uint64_t count) -> uint64_t {
    if (lba >= end || count == 0) return count;
    uint64_t before = 0;
    if (lba < first) {
      before = std::min(count, first - lba);
      if (before == count) return count;
      lba = first;
      count -= before;
    }
    const uint64_t inside = std::min(count, end - lba);
    const uint64_t free = inner(lba, inside);
    return before + (free < inside ? free : count);
  };
}

bool FixRecordExtents(VolumeContext& vol, uint32_t id) {
  FileRecord* rec = GetFileRecord(vol, id, 1);
  if (!rec) return false;
  const uint64_t size = rec->size;
  if ((rec->flags & kRecDirectory) || size == 0 || ((rec->flags & kRecResident) && !(rec->flags & kRecExtentList)))
    return false;
  DataExtentList extents;
  if (!GetRecordExtents(vol, id, extents) || !TrimToSize(extents, size / kSectorBytes + (size % kSectorBytes != 0)))
    return false;
  // The table may have grown a chunk while the runs were read.
  if (!(rec = GetFileRecord(vol, id, 1))) return false;
  HoldExtents(*rec, extents);
  return true;
}
