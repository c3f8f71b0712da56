#include "skin/langcaptions.h"

#include "app/settings.h"
#include "skin/skinstatic.h"

void SetLangCaptions(CWnd* parent, std::initializer_list<LangCaption> captions) {
  if (parent == nullptr || parent->m_hWnd == nullptr) return;
  for (const LangCaption& c : captions) {
    HWND child = ::GetDlgItem(parent->m_hWnd, c.id);
    if (child == nullptr) continue;
    const CString text = GetLangStr(c.key);
    CWnd* w = CWnd::FromHandle(child);
    // A drawn text keeps its own copy and picture: it must be told, not only retitled.
    if (auto* drawn = dynamic_cast<CTransparentStatic*>(w)) {
      drawn->SetText(text);
      continue;
    }
    w->SetWindowText(text);
    w->Invalidate(TRUE);
  }
}
