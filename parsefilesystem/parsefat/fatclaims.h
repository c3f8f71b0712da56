// The claims of a FAT volume's deleted files settled (core/deletedclaims.h): where the table is
// loaded it says which clusters are in use, and a deleted file written later keeps the clusters
// it shares with one deleted before it, also when its own first cluster is in use again. A file
// whose clusters read it whole by its own format, also along a reading that passes over files
// deleted since it was written (fatreadings.h), holds them whatever the times say, and files
// whose times tie are ordered by their creation time's 10 ms count.
#pragma once

#include "core/diskreader.h"
#include "core/volumecontext.h"

void SettleFatDeletedClaims(DiskReader& reader, VolumeContext& vol);
