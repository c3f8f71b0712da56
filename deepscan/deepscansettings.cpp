/*
 * Keeps one deep-scan settings record and fits it to each target before a scan.
 * PrepareDeepScanSettings sets probe reading, builds values with SettingsForTarget (a valid
 * earlier record keeps its options but takes the target's range, otherwise defaults are made),
 * then lets an optional dialog edit them and decide whether the scan runs.
 */
#include "deepscan/deepscansettings.h"

std::atomic<uint32_t> ScanSettingsValid{0};
std::atomic<uint32_t> AskScanSettings{0};
std::atomic<uint32_t> ProbeReading{0};

namespace {
std::atomic<DeepScanSettingsDialog> g_dialog{nullptr};

bool IsDeletedFilesOperation(uint32_t op) { return op == kOperationDeletedFiles || op == kOperationEmptiedRecycleBin; }
}  // namespace

DeepScanSettings& DeepScanSettingsRecord() {
  static DeepScanSettings& s = *new DeepScanSettings();
  return s;
}

uint32_t ComputeProbeReading(const VolumeContext& target) {
  // Probe reading is only for a whole device: the target starts at LBA 0, covers every device
  // sector, and is larger than the limit for a removable or fixed disk.
  if (target.firstLba != 0 || target.sectorCount != target.deviceSectors) return 0;
  const uint64_t limit = target.removable != 0 ? kProbeRemovableSectors : kProbeFixedSectors;
  return target.sectorCount > limit ? 1 : 0;
}

DeepScanSettings SettingsForTarget(const DeepScanSettings& previous, bool valid, const VolumeContext& target) {
  DeepScanSettings s;
  if (valid) {
    s = previous;
    s.scanStart = target.firstLba;
    s.scanCount = target.sectorCount;
    uint64_t targetEnd = 0, priorityEnd = 0;
    const bool targetWraps = __builtin_add_overflow(target.firstLba, target.sectorCount, &targetEnd);
    const bool priorityWraps = __builtin_add_overflow(s.priorityStart, s.priorityCount, &priorityEnd);
    // A priority range that starts before the target, wraps, or ends past the target's end
    // (checked only when that end does not wrap) becomes empty at the target's start; e.g. target
    // 1000+500 with priority 1400+200 ends at 1600 > 1500 and is reset.
    if (s.priorityStart < target.firstLba || priorityWraps || (!targetWraps && priorityEnd > targetEnd)) {
      s.priorityStart = target.firstLba;
      s.priorityCount = 0;
    }
    return s;
  }
  s.scanStart = target.firstLba;
  s.priorityStart = target.firstLba;
  s.scanCount = target.sectorCount;
  s.priorityCount = 0;
  if (IsDeletedFilesOperation(target.operation)) {
    s.clusterAlignedStarts = 1;
    s.showAllFiles = kOptionForced;
  }
  return s;
}

void SetDeepScanSettingsDialog(DeepScanSettingsDialog dialog) { g_dialog.store(dialog); }

bool PrepareDeepScanSettings() {
  const VolumeContext& target = ScanTarget();
  ProbeReading.store(ComputeProbeReading(target));
  DeepScanSettings& record = DeepScanSettingsRecord();
  const bool valid = ScanSettingsValid.load() != 0;
  DeepScanSettings values = SettingsForTarget(record, valid, target);
  if (!valid) {
    // A first scan stores its defaults at once, whatever the dialog does with them.
    record = values;
    ScanSettingsValid.store(1);
  }
  DeepScanSettingsDialog dialog = g_dialog.load();
  if (AskScanSettings.load() != 0 && dialog != nullptr) {
    // A cancelled dialog still leaves the record fitted to this target, never to the last one.
    DeepScanSettings edited = values;
    const ScanSettingsAnswer answer = dialog(edited);
    // Any answer but kEdited stores the unedited values, and kNoScan also makes the call return
    // false.
    record = answer == ScanSettingsAnswer::kEdited ? edited : values;
    return answer != ScanSettingsAnswer::kNoScan;
  }
  record = values;
  ScanSettingsValid.store(1);
  return true;
}
