// "kscan fs IMAGE [--first-lba N] [--deleted] [--no-hash]": parses the NTFS, FAT or exFAT file system of a
// volume in an image file (or of every volume its partition tables name) and prints one JSON
// line per found item, times in UTC:
//   {"path":"/dir/name","size":N,"dir":bool,"deleted":bool,"ctime":"YYYY-MM-DD hh:mm:ss",
//    "mtime":"...","id":N,"sha256":"..."}
// A file whose data cannot be whole (a size or runs the volume cannot hold, clusters another
// file took since it was deleted) carries "damaged":true after the hash. Items known only from
// the NTFS journals carry "journal":true as well, and "location":"unknown"
// when the journals kept their size but not where their data lay.
// sha256 is of the data as the program reads it; empty for a directory or when the data cannot
// be read in full. --no-hash leaves the field out and reads no file data, so the listing alone
// can be timed.
// When the image is a partitioned disk (no NTFS boot sector at LBA 0 and no --first-lba), every
// NTFS volume its partition tables name is parsed, and each line starts with "volume":LBA.
// With --deleted each parsed volume goes through the deleted-files split first and what it
// publishes is printed: the deleted files with the folders that lead to them.
// A summary line per parsed volume goes to stderr (stdout stays the item lines) and says what
// the walk of its MFT or of its directories passed over:
//   kscan fs: volume at LBA N: U MFT records unreadable, C corrupt
//   kscan fs: volume at LBA N: U directory clusters unreadable, C entries or chains corrupt
// (FAT and exFAT; the sectors of a FAT16 root that cannot be read count as clusters).
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/diskreader.h"
#include "core/filetree.h"
#include "core/recordtable.h"
#include "core/volumesplit.h"
#include "deepscan/fsrecognize.h"
#include "deepscan/partitionwalk.h"
#include "scanbase/scanrun.h"
#include "tests/fixtures/sha256evp.h"
#include "tests/tools/kscan/kscan.h"
#include "tests/tools/kscan/kscanvolume.h"


namespace {

bool g_hash = true;

// The JSON text of the item paths: a folder's path is made once and every file in it is its
// folder's path and its own name, the same text KscanItemPath gives.
class PathTexts {
 public:
  explicit PathTexts(const VolumeContext& vol) : vol_(vol) {}

  // KscanJsonText(KscanItemPath(vol, rec)).
  std::string Of(const FileRecord* rec) {
    if (rec == nullptr || rec->id == kRootId) return std::string();
    const FileRecord* parent = rec->parent == rec->id ? nullptr : GetFileRecord(vol_, rec->parent, 0);
    std::string text;
    if (parent != nullptr) {
      const Folder& f = FolderOf(parent);
      // A walk that reached the root within its bound is the same one step further down; any
      // other (a loop, a chain deeper than the bound) is walked again from the item itself.
      if (!f.ended || f.depth + 1 >= kMaxTreeDepth) return KscanJsonText(KscanItemPath(vol_, rec));
      text = f.text;
    }
    text += '/';
    text += KscanJsonText(CString(rec->name).ToUtf8());
    return text;
  }

 private:
  struct Folder {
    std::string text;
    uint32_t depth = 0;  // components in the path
    bool ended = false;  // the walk reached the root, an item that is its own parent or a gap
  };

  const Folder& FolderOf(const FileRecord* dir) {
    // The record is packed: its id is read into a value before anything binds to it.
    const uint32_t id = dir->id;
    const auto found = folders_.find(id);
    if (found != folders_.end()) return found->second;
    Folder f;
    const FileRecord* rec = dir;
    std::vector<const FileRecord*> chain;
    for (uint32_t depth = 0; rec && rec->id != kRootId && depth < kMaxTreeDepth; ++depth) {
      chain.push_back(rec);
      if (rec->parent == rec->id) {
        rec = nullptr;
        break;
      }
      rec = GetFileRecord(vol_, rec->parent, 0);
    }
    f.ended = rec == nullptr || rec->id == kRootId;
    f.depth = uint32_t(chain.size());
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      f.text += '/';
      f.text += KscanJsonText(CString((*it)->name).ToUtf8());
    }
    return folders_.emplace(id, std::move(f)).first->second;
  }

  const VolumeContext& vol_;
  std::unordered_map<uint32_t, Folder> folders_;
};

void PrintVolume(VolumeContext& vol, bool withVolume) {
  PathTexts paths(vol);
  std::string line;
  char number[32];
  for (uint32_t id = 1; id < vol.idLimit; ++id) {
    const FileRecord* rec = GetFileRecord(vol, id, 0);
    if (!rec || id == kRootId) continue;
    line.clear();
    if (withVolume) {
      snprintf(number, sizeof number, "{\"volume\":%llu,", (unsigned long long)vol.firstLba);
      line += number;
    } else {
      line += '{';
    }
    const bool dir = (rec->flags & kRecDirectory) != 0;
    line += "\"path\":\"";
    line += paths.Of(rec);
    line += "\",\"size\":";
    line += std::to_string((unsigned long long)rec->size);
    line += dir ? ",\"dir\":true" : ",\"dir\":false";
    line += (rec->flags & kRecInUse) ? ",\"deleted\":false,\"ctime\":\"" : ",\"deleted\":true,\"ctime\":\"";
    line += KscanPackedTime(rec->ctime);
    line += "\",\"mtime\":\"";
    line += KscanPackedTime(rec->mtime);
    line += "\",\"id\":";
    line += std::to_string(id);
    if (g_hash) {
      line += ",\"sha256\":\"";
      if (!dir) line += KscanItemSha256(vol, id);
      line += '"';
    }
    // A journal finding whose runs the log never held has a name and a size but no place.
    const bool placeUnknown = (rec->flags & kRecFromJournal) && !(rec->flags & (kRecDirectory | kRecResident)) &&
                              rec->size != 0 && !rec->blob;
    // A file whose data cannot be whole: its size or runs more than the volume holds, or its
    // clusters taken by another file since it was deleted.
    if (rec->flags & kRecDamaged) line += ",\"damaged\":true";
    if (rec->flags & kRecFromJournal) line += ",\"journal\":true";
    if (placeUnknown) line += ",\"location\":\"unknown\"";
    line += "}\n";
    fwrite(line.data(), 1, line.size(), stdout);
  }
}

void PrintSummary(const VolumeContext& vol) {
  if (vol.type == kVolTypeNtfs)
    fprintf(stderr, "kscan fs: volume at LBA %llu: %u MFT records unreadable, %u corrupt\n",
            (unsigned long long)vol.firstLba, vol.recordsUnreadable, vol.recordsCorrupt);
  else if (vol.type == kVolTypeFat16 || vol.type == kVolTypeFat32 || vol.type == kVolTypeExfat)
    fprintf(stderr, "kscan fs: volume at LBA %llu: %u directory clusters unreadable, %u entries or chains corrupt\n",
            (unsigned long long)vol.firstLba, vol.recordsUnreadable, vol.recordsCorrupt);
}

// Prints the parsed volume, or with a split mode the volumes the split publishes, and frees
// the records.
void PrintAndFree(VolumeContext& vol, bool withVolume, uint32_t splitMode) {
  PrintSummary(vol);
  if (splitMode == 0) {
    PrintVolume(vol, withVolume);
    FreeAllFileRecords(vol);
    return;
  }
  std::vector<VolumeContext> published;
  SplitVolumeByDeletion(splitMode, vol, published);
  for (VolumeContext& v : published) {
    PrintVolume(v, withVolume);
    FreeAllFileRecords(v);
  }
}

bool HasOption(const std::vector<std::string>& args, const char* option) {
  for (const std::string& a : args)
    if (a == option) return true;
  return false;
}

// Every NTFS, FAT and exFAT volume the partition tables of the disk image name.
int ParsePartitioned(VolumeContext& target, uint32_t splitMode) {
  VolumeContext disk = target;
  disk.targetKind = kTargetDisk;
  std::vector<VolumeContext> areas(1, disk), found;
  areas[0].targetKind = kTargetArea;
  if (!FindDiskPartitions(disk, areas, found)) {
    fprintf(stderr, "kscan fs: no volume and no partition table\n");
    return 1;
  }
  int parsed = 0;
  ScanRunState = kScanRunning;
  for (VolumeContext& vol : found) {
    if (!FsNameOfType(vol.type)[0]) continue;
    if (ParseVolumeFileSystem(&ScanRunState, vol, true) <= 0) {
      fprintf(stderr, "kscan fs: the volume at LBA %llu could not be parsed\n", (unsigned long long)vol.firstLba);
      FreeAllFileRecords(vol);
      continue;
    }
    PrintAndFree(vol, true, splitMode);
    ++parsed;
  }
  if (parsed == 0) fprintf(stderr, "kscan fs: no volume parsed\n");
  return parsed > 0 ? 0 : 1;
}

}  // namespace

int KscanListVolumes(const char* command, const std::vector<std::string>& args, uint32_t splitMode) {
  if (args.empty()) {
    fprintf(stderr, "usage: kscan %s IMAGE [--first-lba N]\n", command);
    return 2;
  }
  bool firstLbaGiven = false;
  const uint64_t firstLba = KscanFirstLba(args, &firstLbaGiven);
  DiskReader reader;
  if (!KscanOpenImageTarget(command, args[0], reader)) return 1;
  if (!firstLbaGiven) {
    // A disk image with partition tables rather than a bare volume: parse every volume.
    uint8_t boot[512] = {};
    // A partition table names its first entry; a volume whose main boot sector is lost has none
    // and is parsed from its backup.
    const bool read = reader.ReadSectors(boot, 0, 1);
    const bool table = read && HasBootSignature(boot) && boot[0x1BE + 4] != 0;
    if (!read || (ProbeBootSector(boot) == 0 && table)) {
      reader.Close();
      return ParsePartitioned(ScanTarget(), splitMode);
    }
  }
  VolumeContext vol;
  if (!KscanParseVolumeAt(command, reader, firstLba, vol)) return 1;
  PrintAndFree(vol, false, splitMode);
  return 0;
}

namespace {

int RunFs(const std::vector<std::string>& args) {
  g_hash = !HasOption(args, "--no-hash");
  return KscanListVolumes("fs", args, HasOption(args, "--deleted") ? kSplitModeDeletedFiles : 0);
}

KscanCommand reg("fs", "fs IMAGE [--first-lba N] [--deleted] [--no-hash]", &RunFs);

}  // namespace
