// The device page's reading of the machine: every disk, every mounted volume, the volumes
// without a letter and the stretches no volume covers, as a visit to the page reads them
// before it shows. Run on the machine's own disks; bench/devicepage_bench.sh attaches 16 loop
// disks (NTFS, FAT32, exFAT and ext volumes, half of them mounted) and runs it as root.
// Aim: under 1 s for 16 disks (the page shows within 1 s on a visit, 3 s on a first one).
#include <benchmark/benchmark.h>

#include <atomic>
#include <vector>

#include "core/volumecontext.h"
#include "deepscan/devicediscovery.h"
#include "deepscan/progressdlg.h"

namespace {

void BM_DeviceDiscovery(benchmark::State& state) {
  size_t disks = 0, targets = 0;
  for (auto _ : state) {
    std::atomic<uint32_t> job{kJobRunning};
    GetAllPartInfoThread(&job);
    std::vector<VolumeContext> all;
    CollectScanTargets(all, 0);
    targets = all.size();
    disks = 0;
    for (const VolumeContext& v : all) disks += v.targetKind == kTargetDisk ? 1 : 0;
  }
  state.counters["disks"] = double(disks);
  state.counters["tiles"] = double(targets);
}
BENCHMARK(BM_DeviceDiscovery)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// What a visit asks before it decides to read everything again: whether anything changed.
void BM_DevicesChangedCheck(benchmark::State& state) {
  std::atomic<uint32_t> job{kJobRunning};
  GetAllPartInfoThread(&job);
  for (auto _ : state) benchmark::DoNotOptimize(DevicesChangedSinceDiscovery());
}
BENCHMARK(BM_DevicesChangedCheck)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
