/*
 * Keeps one handler pointer per upward call in a process-wide atomic, so a Set on one thread and a
 * call on another never see a torn pointer. Each calling function loads its pointer once and calls
 * it; when none is set it falls back: the text goes to stderr with a false or -1 answer, a report
 * is dropped, a shell open fails or a lookup gives an empty text. Setting a handler back to null
 * restores the fallback.
 */
#include "platform/hooks.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {
std::atomic<MessageBoxHandler> g_messageBox{nullptr};
std::atomic<ChoiceBoxHandler> g_choiceBox{nullptr};
std::atomic<CheckedChoiceBoxHandler> g_checkedChoiceBox{nullptr};
std::atomic<ExitReportHandler> g_exitReport{nullptr};
std::atomic<EventReportHandler> g_eventReport{nullptr};
std::atomic<ShellOpenHandler> g_shellOpen{nullptr};
std::atomic<LangTextHandler> g_langText{nullptr};
std::atomic<ProgramLogHandler> g_programLog{nullptr};
}  // namespace

void SetMessageBoxHandler(MessageBoxHandler h) { g_messageBox = h; }

bool ShowMessageBox(const CString& text, const CString& first, const CString& second) {
  // The pointer is loaded into a local once, so the handler that is tested is the same one that is
  // called even if another thread swaps it in between.
  if (MessageBoxHandler h = g_messageBox.load()) return h(text, first, second);
  fprintf(stderr, "[message] %s\n", text.ToUtf8().c_str());
  return false;
}

void SetChoiceBoxHandler(ChoiceBoxHandler h) { g_choiceBox = h; }

int ShowChoiceBox(const CString& text, const std::vector<CString>& captions) {
  if (ChoiceBoxHandler h = g_choiceBox.load()) return h(text, captions);
  fprintf(stderr, "[question] %s\n", text.ToUtf8().c_str());
  return -1;
}

void SetCheckedChoiceBoxHandler(CheckedChoiceBoxHandler h) { g_checkedChoiceBox = h; }

int ShowChoiceBox(const CString& text, const std::vector<CString>& captions, const CString& checkCaption,
                  bool& checked) {
  // Cleared first, so both the fallback to the plain choice box and a handler that never touches
  // the flag report an unticked box.
  checked = false;
  if (CheckedChoiceBoxHandler h = g_checkedChoiceBox.load()) return h(text, captions, checkCaption, checked);
  return ShowChoiceBox(text, captions);
}

void SetExitReportHandler(ExitReportHandler h) { g_exitReport = h; }

void ExitOnException(int code, const CString& message) {
  // The handler only reports; the stderr line and the exit below follow whether or not a handler
  // is set.
  if (ExitReportHandler h = g_exitReport.load()) h(code, message);
  fprintf(stderr, "Exception: %s\n", message.ToUtf8().c_str());
  // Detached threads (reports, previews, the scan) may still run and use process-wide objects:
  // the streams are flushed and the process ends without running any static destructor.
  fflush(nullptr);
  _exit(code);
}

void SetEventReportHandler(EventReportHandler h) { g_eventReport = h; }

void SendEventReport(unsigned code, const CString& text, bool queued) {
  if (EventReportHandler h = g_eventReport.load()) h(code, text, queued);
}

void SetShellOpenHandler(ShellOpenHandler h) { g_shellOpen = h; }

bool ShellOpen(const CString& target) {
  if (ShellOpenHandler h = g_shellOpen.load()) return h(target);
  return false;
}

void SetProgramLogHandler(ProgramLogHandler h) { g_programLog = h; }

void WriteProgramLog(const CString& line) {
  // Returns the handler's void result, so the stderr line is written only when no handler is set.
  if (ProgramLogHandler h = g_programLog.load()) return h(line);
  fprintf(stderr, "[log] %s\n", line.ToUtf8().c_str());
}

void SetLangTextHandler(LangTextHandler h) { g_langText = h; }

CString LookupLangText(const CString& key) {
  if (LangTextHandler h = g_langText.load()) return h(key);
  return CString();
}
