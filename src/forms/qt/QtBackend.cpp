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

QtBackend::QtBackend(TApplication& application, Options options)
    : application_(application),
      widgets_(std::make_unique<QtWidgets>(application, options.pixelsPerInch)) {}

QtBackend::~QtBackend() = default;

bool QtBackend::event(QEvent* event) {
  if (event->type() == kQuitEvent) {
    quitTaken_ = true;
    return true;
  }
  // A worker waits for its call: run it wherever events are being taken,
  // inside the nested loop of a message box too, not only in our own loop.
  if (event->type() == kWakeEvent) {
    application_.HandOffs().RunPending();
    return true;
  }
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
