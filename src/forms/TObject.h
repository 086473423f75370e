// SPDX-License-Identifier: Apache-2.0
#pragma once
// The root of the form elements, so that events can name their sender.

#include <functional>

class TObject {
 public:
  virtual ~TObject() = default;
  // Called on every element of a window before the window releases any.
  virtual void BeforeRelease() {}
};

using TNotifyEvent = std::function<void(TObject* Sender)>;
