// CDialog: creation from the template store, the modal loop with pre-translation, OK and
// Cancel, and data exchange.
#include "platform/afx/afxdlg.h"

#include <algorithm>
#include <string>

#include "platform/afx/afxmsg.h"
#include "platform/wnd/controls.h"

namespace {

// Hook run while the dialog's window is being created. It attaches the handle to the CDialog
// passed as context, so AfxDlgProc can find the object through FromHandlePermanent. It then routes
// messages through AfxWndProc, keeping the previous procedure in m_pfnSuper.
void AttachDialog(HWND h, void* ctx) {
  auto* d = static_cast<CDialog*>(ctx);
  d->Attach(h);
  d->m_pfnSuper = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
}

}  // namespace

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, HandleOK)
ON_COMMAND(IDCANCEL, HandleCancel)
END_MESSAGE_MAP()

LRESULT AfxDlgProc(HWND hwnd, UINT msg, WPARAM, LPARAM) {
  // FALSE tells the dialog manager the message was not handled here.
  if (msg != WM_INITDIALOG) return FALSE;
  auto* d = dynamic_cast<CDialog*>(CWnd::FromHandlePermanent(hwnd));
  // With no CDialog attached, TRUE lets the dialog manager give the default control the focus.
  return d ? d->OnInitDialog() : TRUE;
}

HWND CDialog::CreateFromTemplate(HWND parent, bool hidden) {
  // An explicit template wins over the id. Creation fails (null) when no template is found, or
  // when the object already has a window.
  const DlgTemplate* t = m_lpDialogTemplate ? m_lpDialogTemplate : FindDialogTemplate(m_nIDTemplate);
  if (!t || m_hWnd) return nullptr;
  // The template is copied, so clearing WS_VISIBLE for a hidden creation leaves the stored
  // template untouched.
  DlgTemplate copy = *t;
  if (hidden) copy.style &= ~WS_VISIBLE;
  // The hook covers only this one creation and is cleared right after, so later windows on the
  // thread are not attached to this dialog.
  HookNextWindowCreation(&AttachDialog, this);
  HWND h = CreateDialogIndirectParamW(nullptr, &copy, parent, &AfxDlgProc, 0);
  HookNextWindowCreation(nullptr, nullptr);
  // If creation failed after the hook had attached a handle, that handle is detached.
  if (!h && m_hWnd) Detach();
  return h;
}

namespace {
thread_local HWND t_dialogOwner = nullptr;
}  // namespace

// The previous owner is saved here and restored by the destructor, so nested scopes unwind to the
// outer owner.
AfxThreadDialogOwner::AfxThreadDialogOwner(HWND owner) : previous_(t_dialogOwner) { t_dialogOwner = owner; }
AfxThreadDialogOwner::~AfxThreadDialogOwner() { t_dialogOwner = previous_; }

HWND AfxDialogOwner(HWND parent, HWND self) {
  if (parent) return GetAncestor(parent, GA_ROOT);
  // The thread's owner counts only while it is still a window and is not the dialog itself.
  if (t_dialogOwner && t_dialogOwner != self && IsWindow(t_dialogOwner)) return GetAncestor(t_dialogOwner, GA_ROOT);
  CWnd* main = AfxGetMainWnd();
  if (!main || !main->m_hWnd || main->m_hWnd == self || !IsWindow(main->m_hWnd)) return nullptr;
  HWND front = GetForegroundWindow();
  if (front && front != self && IsWindowVisible(front) && GetAncestor(front, GA_ROOTOWNER) != main->m_hWnd) {
    // A disabled window in front is itself under a modal dialog, so its last active popup (that
    // dialog) is taken instead.
    if (!IsWindowEnabled(front)) front = GetLastActivePopup(front);
    if (front && front != self && IsWindowVisible(front) && IsWindowEnabled(front)) return front;
  }
  // Otherwise the main window's last active popup is used, which is the main window when it has
  // none.
  return GetLastActivePopup(main->m_hWnd);
}

INT_PTR CDialog::DoModal() {
  // The dialog is created hidden, with the same owner that the modal loop is given.
  HWND owner = AfxDialogOwner(m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr, m_hWnd);
  HWND h = CreateFromTemplate(owner, true);
  if (!h) return -1;
  // Each message is first offered to AfxPreTranslateMessage; a true result means it was handled
  // and is not dispatched.
  const LRESULT r = RunModalDialogLoop(h, owner, [](MSG* m, void*) { return AfxPreTranslateMessage(m) != FALSE; },
                                       nullptr);
  // The window may already be gone when the loop returns, so it is destroyed only if it still
  // exists.
  if (IsWindow(h)) ::DestroyWindow(h);
  return INT_PTR(r);
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
  if (templateId) m_nIDTemplate = templateId;
  if (parent) m_pParentWnd = parent;
  return CreateFromTemplate(parent ? parent->m_hWnd : nullptr, false) != nullptr;
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  // The controls are read back first, and the dialog closes with IDOK only when that succeeds.
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::UpdateData(BOOL save) {
  CDataExchange dx(this, save);
  DoDataExchange(&dx);
  return TRUE;
}

BOOL CDialog::PreTranslateMessage(MSG* msg) {
  // Only keyboard messages go to IsDialogMessageW, which gives Tab, the arrows, Enter and Escape
  // their dialog meaning.
  if (msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST) return IsDialogMessageW(m_hWnd, msg);
  return FALSE;
}

void CDialog::GotoDlgCtrl(CWnd* ctl) {
  // TRUE as lParam makes wParam the handle of the control to focus.
  if (ctl) SendMessageW(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(ctl->m_hWnd), TRUE);
}

BEGIN_MESSAGE_MAP(CDialogEx, CDialog)
ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

void CDialogEx::SetBackgroundColor(COLORREF c, BOOL repaint) {
  m_brush.DeleteObject();
  m_brush.CreateSolidBrush(c);
  if (repaint && m_hWnd) Invalidate();
}

HBRUSH CDialogEx::OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor) {
  // The stored brush paints only the dialog's own background; every other control keeps the base
  // behaviour.
  if (ctlColor == CTLCOLOR_DLG && m_brush.m_hObject) return m_brush;
  return CDialog::OnCtlColor(dc, wnd, ctlColor);
}

void DDX_Control(CDataExchange* dx, int id, CWnd& ctl) {
  // Binding happens once: a control object that already has a window is left alone.
  if (ctl.m_hWnd || !dx || !dx->m_pDlgWnd) return;
  HWND h = ::GetDlgItem(dx->m_pDlgWnd->m_hWnd, id);
  if (h) ctl.SubclassWindow(h);
}

void DDX_Text(CDataExchange* dx, int id, CString& value) {
  HWND h = ::GetDlgItem(dx->m_pDlgWnd->m_hWnd, id);
  if (!h) return;
  if (dx->m_bSaveAndValidate) value = GetWindowTextString(h);
  else SetWindowTextW(h, value);
}

void DDX_Text(CDataExchange* dx, int id, int& value) {
  HWND h = ::GetDlgItem(dx->m_pDlgWnd->m_hWnd, id);
  if (!h) return;
  if (dx->m_bSaveAndValidate) {
    CString t = GetWindowTextString(h);
    long long v = 0;
    bool neg = false;
    int i = 0;
    if (i < t.GetLength() && (t[i] == u'-' || t[i] == u'+')) neg = t[i++] == u'-';
    // An optional sign and then decimal digits are read, stopping at the first non-digit or once v
    // reaches 2^32. For "-99999999999", reading stops after ten nines (9999999999), and the result
    // is clamped to INT32_MIN. For "12ab" the result is 12, and an empty text gives 0.
    for (; i < t.GetLength() && t[i] >= u'0' && t[i] <= u'9' && v < (1LL << 32); ++i) v = v * 10 + (t[i] - u'0');
    v = neg ? -v : v;
    value = int(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
  } else {
    SetWindowTextW(h, CString(std::string_view(std::to_string(value))));
  }
}

void DDX_Check(CDataExchange* dx, int id, int& value) {
  HWND h = ::GetDlgItem(dx->m_pDlgWnd->m_hWnd, id);
  if (!h) return;
  if (dx->m_bSaveAndValidate) value = int(SendMessageW(h, BM_GETCHECK, 0, 0));
  else SendMessageW(h, BM_SETCHECK, WPARAM(value < 0 ? 0 : value), 0);
}

void DDX_Radio(CDataExchange* dx, int id, int& value) {
  HWND dlg = dx->m_pDlgWnd->m_hWnd;
  HWND first = ::GetDlgItem(dlg, id);
  if (!first) return;
  // Starting at -1 means a group with no checked button reads back as -1.
  if (dx->m_bSaveAndValidate) value = -1;
  int index = 0;
  HWND h = first;
  // Siblings are walked in window order from the first button, counting indexes. The walk stops
  // before the next WS_GROUP control, or after 1000 windows. If several buttons are checked, the
  // last one wins.
  for (int guard = 0; h && guard < 1000; ++guard, ++index) {
    if (dx->m_bSaveAndValidate) {
      if (SendMessageW(h, BM_GETCHECK, 0, 0) == BST_CHECKED) value = index;
    } else {
      SendMessageW(h, BM_SETCHECK, index == value ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    h = ::GetWindow(h, GW_HWNDNEXT);
    if (h && (GetWindowLongPtrW(h, GWL_STYLE) & WS_GROUP)) break;
  }
}
