// The fingerprint of a scan target: what tells a saved scan's disk from another of the same size.
#pragma once

#include "core/volumecontext.h"
#include "scansave/scanstatefile.h"

// Reads the sectors at the fingerprint's places of the target (from its first LBA: 0, 1, 2, 6,
// 32, 63, 2048 and 16384, and a quarter, half and three quarters in, and its last two sectors,
// each only when inside the target) and hashes each. False when the target cannot be opened.
bool TakeDiskFingerprint(const VolumeContext& target, DiskFingerprint& out);
