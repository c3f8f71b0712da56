// A FAT32 volume the deep scan rebuilt from the folders and table copies of an earlier volume
// where a parsed volume lies now: the card or drive was formatted again (perhaps with another
// cluster size, so that the old folders are no folders of the present volume). Its files are
// deleted files of the volume the format replaced, and the present volume's clusters are its
// own files', whatever the earlier volume's entries say.
#pragma once

#include <cstdint>
#include <functional>

#include "core/volumecontext.h"

// The leading free sectors of a span by a parsed FAT volume's loaded table (the rule of
// core/deletedclaims.h): its reserved sectors and table copies are in use, its data clusters
// where the table holds them, what lies outside the volume is free. Empty without a table.
std::function<uint64_t(uint64_t, uint64_t)> FatPresentFreeSectors(const VolumeContext& present);

// True when earlier is a rebuilt FAT32 volume whose data area begins inside present (of the
// same device) with another layout than present's own: a volume present replaced.
bool IsEarlierFatVolumeOf(const VolumeContext& earlier, const VolumeContext& present);

// Every file and folder of earlier becomes deleted. A file rebuilt without a table was read as
// consecutive clusters and marked damaged as a live file that may be fragmented; as a deleted
// file it is read so like any other, and keeps the mark only where its size is more than the
// volume holds. Then every file whose data reaches a sector presentFree shows in use keeps its
// runs up to it and is marked damaged. Returns how many were cut.
uint32_t SettleEarlierFatVolume(VolumeContext& earlier,
                                const std::function<uint64_t(uint64_t, uint64_t)>& presentFree);
