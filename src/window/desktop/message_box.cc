/*
 * Builds a message box from a button mask, runs it modally and translates the pressed widget back
 * into a Button. One table drives both the choice of buttons and their labels, and a map from
 * widget to Button made along the way resolves the answer.
 */
#include "window/desktop/message_box.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <map>

#include "text/text.h"

namespace window {

namespace {

struct ButtonMap {
  Button button;
  QMessageBox::StandardButton standard;
  const char* label;  // UTF-8
};

// In the order the box lays them out.
constexpr ButtonMap kButtons[] = {
    {Button::kOk, QMessageBox::Ok, "Aceptar"},
    {Button::kYes, QMessageBox::Yes, "Sí"},
    {Button::kNo, QMessageBox::No, "No"},
    {Button::kRetry, QMessageBox::Retry, "Reintentar"},
    {Button::kAbort, QMessageBox::Abort, "Abortar"},
    {Button::kIgnore, QMessageBox::Ignore, "Ignorar"},
    {Button::kCancel, QMessageBox::Cancel, "Cancelar"},
};

QMessageBox::Icon qt_icon(Icon icon) {
  switch (icon) {
    case Icon::kStop:
      return QMessageBox::Critical;
    case Icon::kExclamation:
      return QMessageBox::Warning;
    case Icon::kQuestion:
      return QMessageBox::Question;
    case Icon::kInformation:
      return QMessageBox::Information;
    case Icon::kNone:
      break;
  }
  return QMessageBox::NoIcon;
}

QString qt_text(std::string_view cp1252) {
  return QString::fromStdString(text::to_utf8(text::clip(cp1252)));
}

}  // namespace

Button show_message_box(const Message& m, QWidget* parent) {
  QMessageBox box(parent);
  box.setObjectName("mensaje");
  box.setIcon(qt_icon(m.icon));
  box.setWindowTitle(qt_text(m.caption));
  box.setText(qt_text(m.text));
  // clickedButton() returns a widget pointer, so the map is keyed by it.
  std::map<QAbstractButton*, Button> answers;
  for (const ButtonMap& b : kButtons) {
    if (!has(m.buttons, b.button)) continue;
    QAbstractButton* added = box.addButton(b.standard);
    added->setText(QString::fromUtf8(b.label));
    answers[added] = b.button;
  }
  Button fallback = m.default_button;
  // A mask that matches no table entry still gets an OK button, and the fallback answer changes
  // with it.
  if (answers.empty()) {
    QAbstractButton* ok = box.addButton(QMessageBox::Ok);
    ok->setText("Aceptar");
    answers[ok] = Button::kOk;
    fallback = Button::kOk;
  }
  for (const auto& [widget, button] : answers) {
    // The default is set only if it was actually added; otherwise Qt chooses one.
    if (button == m.default_button) box.setDefaultButton(qobject_cast<QPushButton*>(widget));
  }
  box.exec();
  auto it = answers.find(box.clickedButton());
  if (it != answers.end()) return it->second;
  // Reached when no mapped button was clicked. For Yes and No with default Yes there is no Cancel,
  // so the answer is Yes.
  return has(m.buttons, Button::kCancel) ? Button::kCancel : fallback;
}

}  // namespace window
