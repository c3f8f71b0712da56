#pragma once
// The view messages every result view answers (folder opened, checks changed, results ready,
// mode changed, search done, slot added, files added, item renamed): one message-map block, so
// that a view cannot miss one. Each view names its handlers alike.
#include "core/volumelist.h"

#define ON_VIEW_MESSAGES()                           \
  ON_MESSAGE(WM_VIEW_OPENFOLDER, OnOpenFolder)       \
  ON_MESSAGE(WM_VIEW_CHECKCHANGED, OnCheckChanged)   \
  ON_MESSAGE(WM_VIEW_RESULTSREADY, OnResultsReady)   \
  ON_MESSAGE(WM_VIEW_MODECHANGED, OnViewModeChanged) \
  ON_MESSAGE(WM_VIEW_SEARCHDONE, OnSearchDone)       \
  ON_MESSAGE(WM_VIEW_SLOTADDED, OnSlotAdded)         \
  ON_MESSAGE(WM_VIEW_FILESADDED, OnFilesAdded)       \
  ON_MESSAGE(WM_VIEW_RENAMED, OnItemRenamed)
