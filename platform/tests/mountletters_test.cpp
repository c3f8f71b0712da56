/*
 * Checks that KeepMountLetters, given each mount table in the order it is listed, keeps every
 * mount in the same slot of MountLetters while it stays mounted. Slots stand for drive letters
 * from C on. An unmounted volume leaves its slot empty until its mount comes back. Mounts listed
 * later never push the others along, and there are never more than 24 slots. Every call updates
 * the same MountLetters, so the results follow from the whole sequence of tables.
 */
#include "platform/mountletters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The mount points by letter (C first), "-" for a free letter.
std::string Letters(const MountLetters& l) {
  std::string out;
  // A slot with an empty device is free and prints as "-"; a taken slot prints its mount point.
  for (const LetterMount& m : l.slots) out += (out.empty() ? "" : " ") + (m.device.empty() ? std::string("-") : m.mountPoint);
  return out;
}

LetterMount M(const std::string& dev, const std::string& mp) { return {dev, mp}; }

TEST(MountLetters, AVolumeMountedLaterNeverMovesTheOthersLetters) {
  // Each step is the mount table as it is then, in the order the listing sorts it.
  struct Step {
    const char* what;
    std::vector<LetterMount> now;
    const char* letters;
  };
  // exfat's mount point sorts before small1's, so it is listed second from the second step on, but
  // it must still land after the four slots already given out.
  const LetterMount root = M("/dev/vda", "/"), small1 = M("/dev/loop1", "/mnt/small1"),
                    small2 = M("/dev/loop2", "/mnt/small2"), ntfs = M("/dev/loop3", "/mnt/win"),
                    exfat = M("/dev/loop4", "/mnt/exmnt");
  const std::vector<Step> steps = {
      {"the first listing goes by mount point", {root, small1, small2, ntfs}, "/ /mnt/small1 /mnt/small2 /mnt/win"},
      {"a mount that sorts first takes a new letter", {root, exfat, small1, small2, ntfs},
       "/ /mnt/small1 /mnt/small2 /mnt/win /mnt/exmnt"},
      {"an unmounted volume leaves its letter free", {root, exfat, small2, ntfs}, "/ - /mnt/small2 /mnt/win /mnt/exmnt"},
      {"the same device on another folder is another drive", {root, exfat, M("/dev/loop1", "/mnt/again"), small2, ntfs},
       "/ /mnt/again /mnt/small2 /mnt/win /mnt/exmnt"},
      {"nothing changed, nothing moves", {root, exfat, M("/dev/loop1", "/mnt/again"), small2, ntfs},
       "/ /mnt/again /mnt/small2 /mnt/win /mnt/exmnt"},
      {"two go", {root, exfat, small2}, "/ - /mnt/small2 - /mnt/exmnt"},
      {"one that comes back takes its own former letter, not the lowest free one", {root, exfat, small2, ntfs},
       "/ - /mnt/small2 /mnt/win /mnt/exmnt"},
  };
  // The same record is kept across all steps, since each expected line depends on the earlier
  // ones.
  MountLetters l;
  for (const Step& s : steps) {
    KeepMountLetters(s.now, &l);
    EXPECT_EQ(Letters(l), s.letters) << s.what;
  }
}

TEST(MountLetters, NoMoreThanTwentyFourLetters) {
  std::vector<LetterMount> now;
  // The mount points /mnt/100 to /mnt/129 all have three digits, so their text order is also their
  // numeric order.
  for (int i = 0; i < 30; ++i) now.push_back(M("/dev/loop" + std::to_string(i), "/mnt/" + std::to_string(100 + i)));
  MountLetters l;
  KeepMountLetters(now, &l);
  // C through Z are 24 letters, so of the 30 mounts only /mnt/100 to /mnt/123 get slots.
  ASSERT_EQ(l.slots.size(), 24u);
  EXPECT_EQ(l.slots[23].mountPoint, "/mnt/123");
  // One goes: the first one waiting takes its letter.
  now.erase(now.begin() + 5);
  KeepMountLetters(now, &l);
  EXPECT_EQ(l.slots[5].mountPoint, "/mnt/124");
}

}  // namespace
