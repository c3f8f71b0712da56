/*
 * Checks that KeepDiskNumbers, fed one listing of seen disks after another, keeps each disk on the
 * same number for as long as it is listed. A disk that goes leaves its number empty. The same
 * identity coming back gets its old number. A new identity takes a number nobody held. The same
 * DiskNumbers is passed to every call, so what one call returns depends on every earlier listing.
 */
#include "platform/disknumbers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The names by number, "-" for a free number.
std::string Numbers(const DiskNumbers& n) {
  std::string out;
  // An empty entry in names is a free number and prints as "-", and entries are joined by single
  // spaces, so names {"vda", "", "loop2"} give "vda - loop2".
  for (const std::string& name : n.names) out += (out.empty() ? "" : " ") + (name.empty() ? std::string("-") : name);
  return out;
}

SeenDisk D(const std::string& name, const std::string& identity) { return {name, identity}; }

TEST(DiskNumbers, ANumberIsNeverHandedToAnotherDisk) {
  struct Step {
    const char* what;
    std::vector<SeenDisk> now;
    const char* numbers;
  };
  // Disks are told apart by identity, not by name, so in the fourth step loop1 holding /img/e.img
  // is a new disk at number 5 rather than b back at number 2.
  const SeenDisk vda = D("vda", "\nV1"), a = D("loop0", "/img/a.img\n"), b = D("loop1", "/img/b.img\n"),
                 c = D("loop2", "/img/c.img\n");
  const std::vector<Step> steps = {
      {"the first listing in its order", {vda, a, b, c}, "vda loop0 loop1 loop2"},
      {"a disk that goes leaves its number free", {vda, a, c}, "vda loop0 - loop2"},
      {"the next disk attached takes a new number, not the free one", {vda, a, c, D("loop3", "/img/d.img\n")},
       "vda loop0 - loop2 loop3"},
      {"the system gives the freed name to another image: a new number",
       {vda, a, c, D("loop3", "/img/d.img\n"), D("loop1", "/img/e.img\n")}, "vda loop0 - loop2 loop3 loop1"},
      {"both go", {vda, a, c}, "vda loop0 - loop2 - -"},
      {"the disk that went comes back to its own number", {vda, a, b, c}, "vda loop0 loop1 loop2 - -"},
      {"nothing changed, nothing moves", {vda, a, b, c}, "vda loop0 loop1 loop2 - -"},
  };
  // One record is kept through all the steps, because each expected line depends on what the
  // earlier steps left in it.
  DiskNumbers n;
  for (const Step& s : steps) {
    KeepDiskNumbers(s.now, &n);
    EXPECT_EQ(Numbers(n), s.numbers) << s.what;
  }
}

TEST(DiskNumbers, OnlyWhenEveryNumberWasHeldIsTheOneFreedLongestAgoTaken) {
  std::vector<SeenDisk> now;
  for (int i = 0; i < 4; ++i) now.push_back(D("sd" + std::string(1, char('a' + i)), "serial" + std::to_string(i)));
  DiskNumbers n;
  KeepDiskNumbers(now, &n, 4);
  EXPECT_EQ(Numbers(n), "sda sdb sdc sdd");
  // Number 2 goes first, then number 0.
  now.erase(now.begin() + 2);
  KeepDiskNumbers(now, &n, 4);
  now.erase(now.begin());
  KeepDiskNumbers(now, &n, 4);
  EXPECT_EQ(Numbers(n), "- sdb - sdd");
  // All four numbers have been held once, so the new disk takes number 2, freed before number 0.
  now.push_back(D("sde", "serial4"));
  KeepDiskNumbers(now, &n, 4);
  EXPECT_EQ(Numbers(n), "- sdb sde sdd");
  now.push_back(D("sdf", "serial5"));
  now.push_back(D("sdg", "serial6"));
  KeepDiskNumbers(now, &n, 4);
  // sdf takes number 0, the last free one, and sdg is left with no number because the last
  // argument allows only four.
  EXPECT_EQ(Numbers(n), "sdf sdb sde sdd") << "no number left for the last one";
}

}  // namespace
