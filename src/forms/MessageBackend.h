// SPDX-License-Identifier: Apache-2.0
#pragma once
// What a window-system backend supplies to the application: its message
// queue, the wake-up for hand-offs, and the error box.

#include <string>

class WidgetFactory;

class MessageBackend {
 public:
  virtual ~MessageBackend() = default;
  enum class Taken { None, Quit, Dispatched };
  // Takes one pending message without waiting and dispatches it, unless it is
  // the quit request. A failure of the handler it runs propagates.
  virtual Taken DispatchOne() = 0;
  // Sleeps until a message is posted or Wake() is called.
  virtual void WaitForMessage() = 0;
  // From any thread: ends a WaitForMessage and makes the thread look at its
  // hand-offs.
  virtual void Wake() = 0;
  virtual void PostQuit() = 0;
  // The default error display: a modal box with the stop icon and OK.
  virtual void ShowErrorBox(const std::string& caption, const std::string& text) = 0;
  // Makes the backend's side of windows and their elements.
  virtual WidgetFactory& Widgets() = 0;
};
