// SPDX-License-Identifier: Apache-2.0
#pragma once
// Makes the windows behind a form and its elements.

#include <optional>

#include "forms/WidgetPeers.h"

// Declares the factory that turns form and element descriptions into window-backed peers, all
// sharing one application window and one set of options.
class Win32AppWindow;
class Win32FormWindow;

class Win32Widgets : public WidgetFactory {
 public:
  struct Options {
    // Handed on to each form window as it is, even when empty.
    std::optional<int> pixelsPerInch;
    int showCommand;
  };
  Win32Widgets(Win32AppWindow& application, Options options)
      : application_(application), options_(options) {}

  std::unique_ptr<FormPeer> CreateForm(TForm& form, const FormDescription& description) override;
  std::unique_ptr<LabelPeer> CreateLabel(TForm& form, TLabel& label,
                                         const ElementDescription& description) override;
  std::unique_ptr<ButtonPeer> CreateButton(TForm& form, TButton& button,
                                           const ElementDescription& description) override;
  std::unique_ptr<ListBoxPeer> CreateListBox(TForm& form, TListBox& listBox,
                                             const ElementDescription& description) override;

  // Valid only once the form holds the peer that CreateForm returned.
  static Win32FormWindow& WindowOf(const TForm& form);

 private:
  // Held by reference, so the application window must outlive the factory.
  Win32AppWindow& application_;
  Options options_;
};
