// Letters for mounted volumes that stay put: a mount keeps its letter while it stays mounted,
// so a volume mounted while the program runs never moves the others' letters.
#pragma once

#include <string>
#include <vector>

struct LetterMount {
  std::string device;      // "/dev/loop3"
  std::string mountPoint;  // "/media/user/STICK"
};

// The letters handed out so far: entry i is the letter C + i, an empty device a free letter.
struct MountLetters {
  std::vector<LetterMount> slots;
  std::vector<LetterMount> former;  // who last held each free letter
};

// Gives letters to the mounts there are now (in the order they should take free letters: "/"
// first, then by mount point). A mount that went frees its letter; one that comes takes its own
// former letter when that is still free, else the lowest free one; at most 24 letters (C to Z).
void KeepMountLetters(const std::vector<LetterMount>& now, MountLetters* letters);
