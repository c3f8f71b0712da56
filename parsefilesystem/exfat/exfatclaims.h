// The claims of an exFAT volume's deleted files settled (core/deletedclaims.h): the allocation
// bitmap says which clusters are in use (a deleted file's chain or run may lead into them), and a
// deleted file written later keeps the clusters it shares with one deleted before it; a file
// whose clusters read it whole by its own format holds them whatever the times say. Deleted
// files whose chain is gone are read on a guess first (exfatguess.h): one the guess cannot show
// whole is damaged past the part of it that is certain, and so is a deleted file such a guess
// may run through that was not written after it. Where no bitmap was loaded (a rebuilt
// volume), the live files' runs hold their clusters.
#pragma once

#include <cstdint>
#include <functional>

#include "core/diskreader.h"
#include "core/volumecontext.h"

void SettleExfatDeletedClaims(DiskReader& reader, VolumeContext& vol);
// The leading free sectors of a span by a parsed volume's allocation bitmap (the rule of
// core/deletedclaims.h), what lies outside its cluster heap's clusters in use free; empty
// without a loaded bitmap.
std::function<uint64_t(uint64_t, uint64_t)> ExfatPresentFreeSectors(const VolumeContext& present);
