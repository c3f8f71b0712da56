// The rebuild of MTS videos after an MTS scan: the fragment hits (kinds 207 and 208) are chained
// by their continuity counters into files, published in a carved-file volume named by the
// language text "VideoFile".
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/filerecord.h"
#include "core/sectorhit.h"
#include "core/volumecontext.h"
#include "deepscan/mtspackets.h"
#include "deepscan/scanunreadable.h"

// Chains of at most this many bytes that do not begin at a stream start are discarded.
constexpr uint64_t kMinMtsFileBytes = 0x100000;
// The carved type (and its folder) of a rebuilt MTS video.
constexpr uint8_t kMtsFileType = 88;

// An empty carved-file volume of the video rebuilds: type 14, name and label "VideoFile", root
// and lost folders, files from id 233 on.
VolumeContext MakeVideoFileView(const CString& devicePath);

// True when fragment b continues fragment a: for each tracked PID the counter after a's last one
// is b's first one. A PID that appears in neither is not compared, but at least one PID must be
// present in both. A PID that one of them lacks while the other has it breaks the chain, unless
// the one that lacks it is shorter than a chunk of packets (a piece that fell between two
// packets of a PID the stream repeats seldom, such as the program association table).
bool MtsFragmentFollows(const MtsFragmentInfo& a, const MtsFragmentInfo& b);

// A fragment that can be read: it ends after its start and within the device.
bool IsValidMtsFragment(const MtsFragmentInfo& f, uint64_t deviceSectors);

// A fragment's packets may stop at sectors the scan could not read (or begin again after them):
// the stream may well have run on through them. True when an unreadable sector lies within
// kMtsUnreadableReach sectors after the fragment's end, or, for a fragment that began inside a
// stream, before its start (the search for packets after a gap takes a few sectors to find the
// first one it can test).
constexpr uint64_t kMtsUnreadableReach = 8;
bool MtsFragmentMeetsUnreadable(const MtsFragmentInfo& f, const UnreadableSectors& bad);

// Fills rec (which then owns its name and blob) for the chain in file order: one (start LBA,
// sector count) pair per fragment, the size of the sectors less the first fragment's phase, the
// phase in the files-below field, name "0x%I64X.mts" of the first start LBA. False for an empty
// chain.
bool MakeMtsFileRecord(FileRecord& rec, const std::vector<MtsFragmentInfo>& chain);

// Chains the fragments in their order (a chain's ends are compared with the counters of the
// nearest fragments that carry each PID) and adds each chain that begins at a stream start, and
// each other chain over 1 MiB, to the volume (a lone fragment too: a single unfragmented video).
// A chain holding a fragment that is not valid on a device of deviceSectors sectors is logged
// and dropped; one holding a fragment that meets a sector of bad is marked damaged: it is whole
// only where its packets are.
void ChainMtsFragments(std::vector<MtsFragmentInfo> fragments, VolumeContext& volume, uint64_t deviceSectors,
                       const UnreadableSectors& bad = UnreadableSectors());

// The MTS fragment hits of every block list, in block order; hits without a detail are skipped.
std::vector<MtsFragmentInfo> CollectMtsFragments();

// The whole rebuild: the volume (with or without files) is appended to volumes; true.
bool RebuildMtsFiles(std::vector<VolumeContext>& volumes);

// One log line of a fragment: its start, phase and first counters, its end, last good bytes and
// last counters.
void LogMtsFragment(const MtsFragmentInfo& f);
