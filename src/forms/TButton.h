// SPDX-License-Identifier: Apache-2.0
#pragma once
// A push button; Click() runs its click handler.

#include <memory>
#include <string>

#include "forms/TObject.h"
#include "forms/WidgetPeers.h"

// Passes a click on to the assigned handler with the button itself as sender, and does nothing
// when none is assigned. The button owns the peer it is given.
class TButton : public TObject {
 public:
  TButton(std::string name, std::string caption)
      : Name(std::move(name)), Caption(std::move(caption)) {}
  const std::string Name;
  const std::string Caption;
  TNotifyEvent OnClick;

  void Click() {
    if (OnClick) OnClick(this);
  }
  void AttachPeer(std::unique_ptr<ButtonPeer> peer) { peer_ = std::move(peer); }

 private:
  std::unique_ptr<ButtonPeer> peer_;
};
