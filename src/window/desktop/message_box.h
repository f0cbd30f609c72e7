// A message of the window layer as a modal QMessageBox: its caption, text and
// icon (stop, exclamation, question, information), the buttons of its mask
// with Spanish labels, and its default button. The answer is the button
// pressed; closing the box answers Cancel when it is offered, else the
// default button. GUI thread only.
#pragma once

#include "window/window.h"

class QWidget;

namespace window {

Button show_message_box(const Message& message, QWidget* parent);

}  // namespace window
