// SPDX-License-Identifier: Apache-2.0
#pragma once
// What a backend puts behind each form element. The elements keep their own
// state; a peer only shows it. The defaults show nothing.

#include <memory>
#include <string>
#include <vector>

#include "forms/FormDescription.h"

class TForm;
class TLabel;
class TButton;
class TListBox;

class LabelPeer {
 public:
  virtual ~LabelPeer() = default;
  virtual void CaptionChanged(const std::string& /*caption*/) {}
};

class ListBoxPeer {
 public:
  virtual ~ListBoxPeer() = default;
  virtual void ItemsReplaced(const std::vector<std::string>& /*items*/) {}
  virtual void ItemAdded(const std::string& /*item*/) {}
};

class ButtonPeer {
 public:
  virtual ~ButtonPeer() = default;
};

class FormPeer {
 public:
  virtual ~FormPeer() = default;
  // Called once every element exists: lay out, scale, record anchors.
  virtual void ElementsCreated() {}
  virtual void Show() {}
  virtual void Close() {}
};

class WidgetFactory {
 public:
  virtual ~WidgetFactory() = default;
  virtual std::unique_ptr<FormPeer> CreateForm(TForm& form, const FormDescription& description) = 0;
  virtual std::unique_ptr<LabelPeer> CreateLabel(TForm& form, TLabel& label,
                                                 const ElementDescription& description) = 0;
  virtual std::unique_ptr<ButtonPeer> CreateButton(TForm& form, TButton& button,
                                                   const ElementDescription& description) = 0;
  virtual std::unique_ptr<ListBoxPeer> CreateListBox(TForm& form, TListBox& listBox,
                                                     const ElementDescription& description) = 0;
};
