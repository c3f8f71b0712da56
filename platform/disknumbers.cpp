#include "platform/disknumbers.h"

#include <algorithm>

namespace {

bool Same(const SeenDisk& a, const SeenDisk& b) { return a.name == b.name && a.identity == b.identity; }

bool Holds(const std::vector<SeenDisk>& v, const SeenDisk& d) {
  return std::any_of(v.begin(), v.end(), [&](const SeenDisk& x) { return Same(x, d); });
}

}  // namespace

void KeepDiskNumbers(const std::vector<SeenDisk>& now, DiskNumbers* numbers, size_t limit) {
  std::vector<std::string>& names = numbers->names;
  std::vector<SeenDisk>& holders = numbers->holders;
  std::vector<uint64_t>& freedAt = numbers->freedAt;
  holders.resize(names.size());
  freedAt.resize(names.size());
  // The disks that went free their numbers; the numbers remember who held them.
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i].empty() || Holds(now, holders[i])) continue;
    names[i].clear();
    freedAt[i] = ++numbers->freedCount;
  }
  for (const SeenDisk& d : now) {
    if (d.name.empty()) continue;
    bool held = false;
    for (size_t i = 0; i < names.size() && !held; ++i) held = !names[i].empty() && Same(holders[i], d);
    if (held) continue;
    size_t at = names.size();
    // Its own former number, while it is free.
    for (size_t i = 0; i < names.size() && at == names.size(); ++i)
      if (names[i].empty() && Same(holders[i], d)) at = i;
    // Else a number nobody held; only when every number has been held, the one freed longest ago.
    if (at == names.size() && names.size() >= limit) {
      for (size_t i = 0; i < names.size(); ++i)
        if (names[i].empty() && (at == names.size() || freedAt[i] < freedAt[at])) at = i;
      if (at == names.size()) continue;
    }
    if (at == names.size()) {
      names.emplace_back();
      holders.emplace_back();
      freedAt.emplace_back();
    }
    names[at] = d.name;
    holders[at] = d;
    freedAt[at] = 0;
  }
}
