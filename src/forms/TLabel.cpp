// SPDX-License-Identifier: Apache-2.0
#include "forms/TLabel.h"

void TLabel::SetCaption(const std::string& caption) {
  if (caption == caption_) return;  // no redraw, no resize
  caption_ = caption;
  if (peer_) peer_->CaptionChanged(caption_);
}
