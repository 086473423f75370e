// SPDX-License-Identifier: Apache-2.0
#pragma once
// The root of the form elements, so that events can name their sender.

#include <functional>

class TObject {
 public:
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;
