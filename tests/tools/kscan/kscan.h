// kscan's command table. A command file defines its function and registers it with
//   static KscanCommand reg("name", "usage line", &Run);
// Commands print JSON lines on stdout and return the process exit code.
#pragma once

#include <string>
#include <vector>

using KscanFn = int (*)(const std::vector<std::string>& args);

struct KscanCommand {
  KscanCommand(const char* name, const char* usage, KscanFn fn);
};

// Scripted answers for the questions the engine asks (message boxes): "yes" or "no" to every
// question. Set by the global --answer option before the command runs.
bool KscanAnswerYes();

// Loads kscan's built-in settings for an edition version ("Pro" by default; "VuzuDazuv" is the
// disk-image edition).
void KscanLoadSettings(const char16_t* version);

// The text with '"', '\\' and control characters escaped for a JSON string.
std::string KscanJsonText(const std::string& s);

// Whether IMAGE can be scanned: a regular file or a block device (a FIFO or a character device
// would block or never end) holding at least one sector. When not, prints
//   {"error":"WHY","path":"IMAGE"}
// and returns false.
bool KscanCheckInput(const std::string& path);

// The summary's read-failure fields, "unreadable":N,"failed_reads":N,"scan_unreadable":N: the
// sectors every failed read so far could not give (a sector asked for again counts again) and
// those reads, whoever read (the scan, its end stage, a partition walk, kscan's own hashing), as
// the closing error line counts them; then the sectors the scan's own block reads lost.
std::string KscanReadFailureFields();

// Makes the image's sectors of the list ("LBA[-LBA][,...]") fail with EIO from now on, through
// every path the engine opens the image by; false for a list it cannot read.
bool KscanFailSectors(const std::string& list);
