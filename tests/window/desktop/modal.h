// Answering, on the GUI thread, the modal window another thread asked for.
//
// A modal dialog runs its own event loop on the GUI thread until it closes,
// so a test cannot wait for it and then act: it arranges beforehand what to
// do, and a timer of the GUI thread does it from inside that loop as soon as
// the dialog is the active modal window.
#pragma once

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <future>

namespace desktop_test {

// Calls `act` once with the active modal W named `name`, when there is one.
template <class W>
void when_modal(const QString& name, std::function<void(W*)> act) {
  auto* timer = new QTimer;
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [timer, name, act] {
    auto* w = qobject_cast<W*>(QApplication::activeModalWidget());
    if (!w || w->objectName() != name || !w->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    act(w);
  });
  timer->start();
}

// Runs the GUI thread's events until `f` is ready; false after `ms`.
template <class T>
bool wait_ready(std::future<T>& f, int ms = 30000) {
  return QTest::qWaitFor(
      [&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, ms);
}

// A top-level widget of this name, shown or not; null when there is none.
inline QWidget* top_level(const QString& name) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == name) return w;
  return nullptr;
}

}  // namespace desktop_test
