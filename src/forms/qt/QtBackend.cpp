// SPDX-License-Identifier: Apache-2.0
#include "forms/qt/QtBackend.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QThread>

#include "forms/Application.h"
#include "forms/qt/QtWidgets.h"
#include "sys/CodePage.h"

namespace {
const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type kQuitEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
}  // namespace

QtBackend::QtBackend(Options options)
    : widgets_(std::make_unique<QtWidgets>(options.pixelsPerInch)) {}

QtBackend::~QtBackend() = default;

bool QtBackend::event(QEvent* event) {
  if (event->type() == kQuitEvent) {
    quitTaken_ = true;
    return true;
  }
  // A wake-up only ends the wait; the application then runs its hand-offs.
  if (event->type() == kWakeEvent) return true;
  return QObject::event(event);
}

MessageBackend::Taken QtBackend::DispatchOne() {
  // Qt hands out its pending events as a batch; the batch counts as one pass.
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  if (quitTaken_) {
    quitTaken_ = false;
    return Taken::Quit;
  }
  return Taken::None;
}

void QtBackend::WaitForMessage() {
  QThread::currentThread()->eventDispatcher()->processEvents(QEventLoop::WaitForMoreEvents |
                                                             QEventLoop::AllEvents);
}

void QtBackend::Wake() { QCoreApplication::postEvent(this, new QEvent(kWakeEvent)); }

void QtBackend::PostQuit() { QCoreApplication::postEvent(this, new QEvent(kQuitEvent)); }

void QtBackend::ShowErrorBox(const std::string& caption, const std::string& text) {
  QMessageBox box(QMessageBox::Critical, QString::fromStdString(sys::codePageToUtf8(caption)),
                  QString::fromStdString(sys::codePageToUtf8(text)), QMessageBox::Ok,
                  QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);  // a message is never markup
  box.exec();
}

WidgetFactory& QtBackend::Widgets() { return *widgets_; }

void QtBackend::RunHandler(const std::function<void()>& handler) {
  // Exceptions must not cross Qt's event loop.
  try {
    handler();
  } catch (...) {
    if (Application) Application->HandleException(std::current_exception());
  }
}
