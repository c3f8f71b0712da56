// Captions of a dialog's controls from the language table: the templates carry no texts of
// their own, so every caption a window shows is the text of the edition's language.
#pragma once

#include <initializer_list>

#include "platform/afx/afxwin.h"

struct LangCaption {
  int id;
  const char16_t* key;
};

// Sets the caption of each listed child of `parent` to the language text of its key; a child
// that does not exist is skipped.
void SetLangCaptions(CWnd* parent, std::initializer_list<LangCaption> captions);
