// The program's one message box: a skinned modal dialog with a text and one, two or three buttons,
// run on whatever thread asks (worker threads included) with its own modal loop there. Its
// owner is the main window or the window last active above it, disabled while the box is up.
//
// Callers use ShowMessageBox and ShowChoiceBox (platform/hooks.h); InstallMessageBox makes them
// show this box.
#pragma once

#include <vector>

#include "skin/skinbuttons.h"
#include "skin/skindialog.h"

constexpr UINT IDD_MESSAGE_BOX = 377;
constexpr UINT IDC_MESSAGE_MIDDLE = 1003;  // the middle answer of a three-button box
constexpr UINT IDC_MESSAGE_CHECK = 1004;   // the check box under the text, when the caller asks for one
constexpr int kMessageThreeButtonWidth = 360;
constexpr int kMessageCheckRowHeight = 26;

class CMessageDlg : public CSkinDialogEx {
 public:
  // An empty first caption makes the single-button box.
  CMessageDlg(const CString& text, const CString& first, const CString& second);
  // Three answers left to right (an empty middle one makes the two-button box); the middle
  // button ends the box with IDC_MESSAGE_MIDDLE.
  CMessageDlg(const CString& text, const CString& first, const CString& middle, const CString& last);
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnDrawBackground(CDC* dc) override;
  // The widest line and the line height, the box size, the text and button rectangles,
  // provisional captions.
  void MeasureLayout();

  CString m_text;
  CSkinButton m_first;   // id 1, the left or affirmative button
  CSkinButton m_second;  // id 2, the right or only button
  CSkinButton m_middle;  // between them in a three-button box, else hidden
  CSkinCRButton m_check; // under the text with m_checkCaption, else hidden; keeps its state
  CString m_firstCaption, m_secondCaption, m_middleCaption, m_checkCaption;
  SIZE m_extent{0, 0};
  int m_boxW = 0, m_boxH = 0;
  RECT m_textRect{}, m_firstRect{}, m_middleRect{}, m_secondRect{}, m_checkRect{};

 protected:
  void OnBnClickedMiddle();
  DECLARE_MESSAGE_MAP()
};

// The box's geometry for a text whose widest line is `widest` pixels and which takes `lines`
// lines of height h at the box's text width, with 1, 2 or 3 buttons centred under it; three
// widen the box to kMessageThreeButtonWidth at least. A non-zero area (the work area) bounds
// the box: the text then shows the lines that fit.
struct MessageBoxLayout {
  int width, height, lines;
  RECT text, first, middle, second;
};
MessageBoxLayout ComputeMessageBoxLayout(int widest, int h, int lines, int buttons, SIZE area = SIZE{0, 0});

// Shows the box (text with "\n" pairs turned into line feeds); 1 only when the left button of a
// two-button box closed it.
int RunMessageBox(const CString& text, const CString& first, const CString& second);
// Shows the box with two or three answers; the index of the one chosen (Esc and the title
// bar's close give the last), -1 for any other number of captions.
int RunChoiceBox(const CString& text, const std::vector<CString>& captions);
// The same with a check box captioned checkCaption between the text and the buttons, unticked
// at first; `checked` says whether it was ticked when the box closed.
int RunChoiceBox(const CString& text, const std::vector<CString>& captions, const CString& checkCaption,
                 bool& checked);
// Registers the box's dialog template and makes ShowMessageBox use RunMessageBox.
void InstallMessageBox();
