// The progress window P1$PROGRESSWINDOW of the layout resource "VOQ73$VOQ73001".
//
// A window 142 by 59 dialog units, centred, titled "Report Progress...", with
// four controls numbered as the layout numbers them: the thermometer (a bar
// from 0 to 100), the user string above it, the percentage text below it and
// a Cancel button that nothing listens to. The layout is data only; a Ui makes
// the window from it.
#pragma once

#include "window/window.h"

namespace voq73 {

// Control numbers of the progress window.
inline constexpr int PROGRESS_THERMOMETER = 1;  // ?PROGRESS:THERMOMETER
inline constexpr int PROGRESS_USERSTRING = 2;   // ?PROGRESS:USERSTRING
inline constexpr int PROGRESS_PCTTEXT = 3;      // ?PROGRESS:PCTTEXT
inline constexpr int PROGRESS_CANCEL = 4;       // ?PROGRESS:CANCEL

// The layout of P1$PROGRESSWINDOW.
const window::WindowLayout& progress_window_layout();

}  // namespace voq73
