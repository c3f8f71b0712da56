// Opening addresses that came from outside the program (a download, a page, the service
// library): only web addresses are handed to the desktop, so a tampered value cannot name a
// local program or file.
#pragma once

#include "platform/cstring.h"

// True for "http://" or "https://" (any case) followed by at least one character, with no
// control character anywhere.
bool IsWebAddress(const CString& address);
// True for a web address worth offering the user: a web address (as above) whose host is
// not this machine (127.x.x.x, localhost, [::1], 0.0.0.0). The program ships with loopback
// placeholders where the maker's pages would be; a link to one is not offered.
bool IsOfferedAddress(const CString& address);
// True for a mail address worth showing: something before an '@' and a host after it that is
// not this machine.
bool IsOfferedMailAddress(const CString& address);

// Opens a web address with the desktop; anything else is refused and logged. False when
// refused or when the desktop could not open it.
bool OpenWebAddress(const CString& address);

// Opens one of the program's own addresses (edition values, support links, the maker's pages)
// with the desktop. The downloaded configuration can replace these values, so only web
// addresses are opened, as above; an empty text does nothing. 1 when the desktop took it.
int OpenUrl(const CString& address);

// The desktop's opener: hands documents, folders and addresses to xdg-open. Installed as the
// ShellOpen handler at start; false when xdg-open is missing or could not start. Whatever
// could not be opened (no opener, or the opener found nothing to take it) is told in a box
// that shows the address or path.
bool DesktopOpen(const CString& target);
void InstallDesktopOpener();
// The box that says the target could not be opened, with the target.
void TellCannotOpen(const CString& target);
// Starts the opener (its full path) with the target as its one argument; true when it
// started. The program starts it as a child process; tests install a recorder instead, so
// that nothing is ever launched.
using DesktopOpenRunner = bool (*)(const CString& opener, const CString& target);
void SetDesktopOpenRunner(DesktopOpenRunner runner);  // null: the child process again
