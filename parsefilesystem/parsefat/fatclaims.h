// The claims of a FAT volume's deleted files settled (core/deletedclaims.h): where the table is
// loaded it says which clusters are in use, and a deleted file written later keeps the clusters
// it shares with one deleted before it.
#pragma once

#include "core/volumecontext.h"

void SettleFatDeletedClaims(VolumeContext& vol);
