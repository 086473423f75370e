// SPDX-License-Identifier: Apache-2.0
#pragma once
// The Qt 6 Widgets backend: message processing on Qt's event loop, the
// wake-up for hand-offs as a posted event, the error box, and the widgets.

#include <QObject>
#include <optional>

#include "forms/MessageBackend.h"
#include "forms/WidgetPeers.h"

class QtWidgets;
class TApplication;

class QtBackend : public QObject, public MessageBackend {
 public:
  struct Options {
    // The screen resolution used for scaling; by default the screen's own.
    std::optional<int> pixelsPerInch;
  };
  // Needs a QApplication.
  explicit QtBackend(TApplication& application, Options options = {});
  ~QtBackend() override;

  Taken DispatchOne() override;
  void WaitForMessage() override;
  void Wake() override;
  void PostQuit() override;
  void ShowErrorBox(const std::string& caption, const std::string& text) override;
  WidgetFactory& Widgets() override;

 protected:
  bool event(QEvent* event) override;

 private:
  TApplication& application_;
  std::unique_ptr<QtWidgets> widgets_;
  bool quitTaken_ = false;
};
