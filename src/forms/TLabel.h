// SPDX-License-Identifier: Apache-2.0
#pragma once
// A text label. Setting the text it already has changes nothing.

#include <memory>
#include <string>

#include "forms/TObject.h"
#include "forms/WidgetPeers.h"

class TLabel : public TObject {
 public:
  explicit TLabel(std::string name) : Name(std::move(name)) {}
  const std::string Name;

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  void AttachPeer(std::unique_ptr<LabelPeer> peer) { peer_ = std::move(peer); }
  LabelPeer* Peer() const { return peer_.get(); }

 private:
  std::string caption_;
  std::unique_ptr<LabelPeer> peer_;
};
