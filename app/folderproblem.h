// A folder the program could not write in, said to the user: the folder as they know it ("~"
// for their home folder) and the reason the system gave, in the user's language.
#pragma once

#include "platform/cstring.h"

// The reason for an errno value left by a failed write ("no space left on the device"); a
// plain "the system gave no reason" for 0.
CString WriteProblemReason(int err);
// The text of the key, a format with the folder and the reason (in that order), filled in:
// "The scan could not be saved in ~/.local/share/kestrel/ScanSave: no space left on the device."
CString FolderProblemMessage(const char16_t* key, const CString& folder, int err);
