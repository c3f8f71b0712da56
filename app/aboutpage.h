// The About page the program ships: a local web page, written into the program folder when the
// program is built, that the service library names as its page "default". It says the
// program's name, version and edition, links to the edition's website (opened in the user's
// browser by the page's click), copies what it says to the clipboard, and closes itself.
#pragma once

#include <string>

#include "platform/cstring.h"

// The program's version, as its About box and About page say it.
constexpr char16_t kProgramVersion[] = u"9.0.5";

struct AboutPageTexts {
  CString title;    // the language text "About"
  CString name;     // the edition's "LocalName"
  CString version;  // "Version: 9.0.5 Pro"
  CString web;      // the edition's website; no link when empty
  CString copy;     // the captions of the two controls
  CString close;
};

// The texts as the loaded language table and edition configuration give them.
AboutPageTexts AboutPageTextsFromSettings();
// The page, UTF-8, 755 by 480 pixels of content. Every text is escaped for where it stands.
std::string AboutPageHtml(const AboutPageTexts& texts);
