// The small widgets the desk's tabs filter their lists with: a date bound
// that a box turns on, and a label that carries its field's shortcut.
//
// A date bound narrows nothing until the clerk chooses a date: ticking its
// box only proposes one, so the list stays as it is meanwhile. GUI thread only.
#pragma once

#include <QDate>
#include <QString>
#include <functional>

class QCheckBox;
class QDateEdit;
class QLabel;
class QWidget;

namespace desk {

// A date edit (YYYY-MM-DD, with its calendar), off until its box is ticked.
QDateEdit* date_edit(QWidget* parent, const char* name);

// The box that turns `edit` on. Ticking it proposes `proposal()` (today when
// that is invalid); `apply` runs on every change and reads bound().
QCheckBox* date_switch(QWidget* parent, const char* label, const char* name, QDateEdit* edit,
                       std::function<QDate()> proposal, std::function<void()> apply);

// The date the bound narrows to; invalid while off or not yet chosen.
QDate bound(const QCheckBox* on, const QDateEdit* edit);

QLabel* label_for(QWidget* parent, const QString& text, QWidget* buddy);

}  // namespace desk
