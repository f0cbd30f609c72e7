// What the procedure uses of the host: the window layer: windows, message boxes, the previewer.
//
// The procedure reaches the host pieces only through the headers of src/voq73/outside.
#pragma once

#include "window/window.h"
