// The claims of an exFAT volume's deleted files settled (core/deletedclaims.h): the allocation
// bitmap says which clusters are in use (a deleted file's chain or run may lead into them), and a
// deleted file written later keeps the clusters it shares with one deleted before it. Where no
// bitmap was loaded (a rebuilt volume), the live files' runs hold their clusters.
#pragma once

#include "core/volumecontext.h"

void SettleExfatDeletedClaims(VolumeContext& vol);
