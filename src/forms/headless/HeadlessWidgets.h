// SPDX-License-Identifier: Apache-2.0
#pragma once
// Form elements without a screen: peers that only count what they were
// asked to show, which is all the tests need.

#include "forms/WidgetPeers.h"

class HeadlessLabelPeer : public LabelPeer {
 public:
  void CaptionChanged(const std::string&) override { ++Redraws; }
  int Redraws = 0;
};

class HeadlessWidgets : public WidgetFactory {
 public:
  std::unique_ptr<FormPeer> CreateForm(TForm&, const FormDescription&) override {
    return std::make_unique<FormPeer>();
  }
  std::unique_ptr<LabelPeer> CreateLabel(TForm&, TLabel&, const ElementDescription&) override {
    return std::make_unique<HeadlessLabelPeer>();
  }
  std::unique_ptr<ButtonPeer> CreateButton(TForm&, TButton&, const ElementDescription&) override {
    return std::make_unique<ButtonPeer>();
  }
  std::unique_ptr<ListBoxPeer> CreateListBox(TForm&, TListBox&,
                                             const ElementDescription&) override {
    return std::make_unique<ListBoxPeer>();
  }
};
