// The user's own folders. The program folder is only read; what the program writes goes to the
// folders the XDG base-directory rules give the user running it, each with a "kestrel/"
// folder of the program's own:
//   data    $XDG_DATA_HOME   (default ~/.local/share)  saved scans and their index
//   cache   $XDG_CACHE_HOME  (default ~/.cache)        temporary copies of found files
//   config  $XDG_CONFIG_HOME (default ~/.config)       the registry store
//   state   $XDG_STATE_HOME  (default ~/.local/state)  the log, crash dumps, remembered places
// A variable that is unset, empty or not an absolute path counts as unset (the rules say such
// a value is to be ignored). The home folder is $HOME, else the user database's.
#pragma once

#include <string>

#include "platform/cstring.h"

enum class UserDir { kData, kCache, kConfig, kState };

// The program's folder of that kind with a trailing '/' ("/home/ann/.local/share/kestrel/");
// empty when neither the variable nor a home folder is known. The folder may not exist yet.
CString GetUserDir(UserDir which);
// Makes the folder and its parents where missing (new ones readable by the user alone, as the
// rules ask). False when it cannot be made; errno then tells why.
bool MakeUserFolder(const CString& folder);
// This run's own folder inside parent: parent/<process number>/, so that two programs running
// at once never clear each other's files.
CString RunFolderIn(const CString& parent);
// Makes this run's folder inside parent, first removing the folders that runs whose process is
// gone (a crash, a kill) left there. False when it cannot be made; errno then tells why.
bool MakeRunFolder(const CString& parent);
// Removes the folder and everything in it; links are removed, never followed. True when
// nothing of it is left.
bool RemoveFolderTree(const CString& folder);

// Tests: every user folder under root (root/data/kestrel/, root/cache/kestrel/ ...). Empty
// restores the environment's.
void SetUserDirsOverride(const CString& root);

// The home folder (no trailing '/'), empty when unknown.
std::string UserHomeFolder();
// The path as a user reads it: the home folder shown as "~" ("~/.local/share/kestrel").
CString PathForUser(const CString& path);

// Why a file could not be written in the folder, as an errno value: the error a failed call
// left (failedErrno, 0 when none is known) when it says something, else what the folder (or
// its nearest existing ancestor) shows now: not a folder, no write permission, a read-only
// file system, no free space. 0 when nothing explains it.
int FolderWriteProblem(const CString& folder, int failedErrno);
