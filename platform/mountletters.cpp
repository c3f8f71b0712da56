/*
 * A first pass frees each slot whose mount is gone and records that mount in `former`; a second
 * pass seats each new mount in its own former slot when still free, else the lowest free slot,
 * else a new slot.
 */
#include "platform/mountletters.h"

#include <algorithm>

namespace {

bool Same(const LetterMount& a, const LetterMount& b) { return a.device == b.device && a.mountPoint == b.mountPoint; }

bool Holds(const std::vector<LetterMount>& v, const LetterMount& m) {
  return std::any_of(v.begin(), v.end(), [&](const LetterMount& x) { return Same(x, m); });
}

}  // namespace

void KeepMountLetters(const std::vector<LetterMount>& now, MountLetters* letters) {
  std::vector<LetterMount>& slots = letters->slots;
  std::vector<LetterMount>& former = letters->former;
  // Keeps `former` as long as `slots` so both index the same letters.
  former.resize(slots.size());
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].device.empty() || Holds(now, slots[i])) continue;
    former[i] = slots[i];
    slots[i] = LetterMount();
  }
  for (const LetterMount& m : now) {
    if (m.device.empty() || Holds(slots, m)) continue;
    size_t at = slots.size();
    for (size_t i = 0; i < slots.size(); ++i)
      if (Same(former[i], m) && slots[i].device.empty()) at = i;
    for (size_t i = 0; at == slots.size() && i < slots.size(); ++i)
      if (slots[i].device.empty()) at = i;
    if (at == slots.size()) {
      // With 24 letters taken and none free, a new mount gets no letter and is skipped.
      if (slots.size() >= 24) continue;
      slots.emplace_back();
      former.emplace_back();
    }
    slots[at] = m;
    former[at] = LetterMount();
  }
}
