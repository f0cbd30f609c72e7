/*
 * Builds a date edit and the box that switches it, and reads the pair back as one bound. Their
 * shared state is the kChosen property on the edit: a toggle clears it, a change of date sets it,
 * and bound() gives a date only while the box is ticked and the property is true.
 */
#include "desk/filter_widgets.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QSignalBlocker>

namespace desk {

namespace {

// The property of a date edit that says the clerk chose its date.
constexpr const char* kChosen = "fecha_elegida";

}  // namespace

QDateEdit* date_edit(QWidget* parent, const char* name) {
  auto* d = new QDateEdit(QDate::currentDate(), parent);
  d->setObjectName(name);
  d->setCalendarPopup(true);
  d->setDisplayFormat("yyyy-MM-dd");
  d->setEnabled(false);
  // The whole date, and the popup's button beside it.
  d->setMinimumWidth(d->fontMetrics().horizontalAdvance("0000-00-00") +
                     d->fontMetrics().averageCharWidth() * 8);
  return d;
}

QCheckBox* date_switch(QWidget* parent, const char* label, const char* name, QDateEdit* edit,
                       std::function<QDate()> proposal, std::function<void()> apply) {
  auto* c = new QCheckBox(label, parent);
  c->setObjectName(name);
  QObject::connect(c, &QCheckBox::toggled, edit, [edit, proposal, apply](bool on) {
    edit->setEnabled(on);
    edit->setProperty(kChosen, false);
    if (on) {
      // Without the blocker, setting the proposal would fire dateChanged, whose handler below
      // marks the date as chosen, and the list would narrow as soon as the box is ticked.
      const QSignalBlocker quiet(edit);
      const QDate proposed = proposal();
      edit->setDate(proposed.isValid() ? proposed : QDate::currentDate());
    }
    apply();
  });
  QObject::connect(edit, &QDateEdit::dateChanged, edit, [edit, apply] {
    edit->setProperty(kChosen, true);
    apply();
  });
  return c;
}

QDate bound(const QCheckBox* on, const QDateEdit* edit) {
  return on->isChecked() && edit->property(kChosen).toBool() ? edit->date() : QDate();
}

QLabel* label_for(QWidget* parent, const QString& text, QWidget* buddy) {
  auto* l = new QLabel(text, parent);
  l->setBuddy(buddy);
  return l;
}

}  // namespace desk
