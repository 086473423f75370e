// SPDX-License-Identifier: Apache-2.0
#pragma once
// Makes the Qt widgets behind a form and its elements.

#include <optional>

#include "forms/WidgetPeers.h"

// Declares the factory that turns descriptions of a form and its labels, buttons and list boxes
// into Qt-backed peers. It holds a reference to the application, which must outlive it, and the
// resolution that is handed to each form window it makes.
class QtFormWindow;
class TApplication;

class QtWidgets : public WidgetFactory {
 public:
  QtWidgets(TApplication& application, std::optional<int> pixelsPerInch)
      : application_(application), pixelsPerInch_(pixelsPerInch) {}

  std::unique_ptr<FormPeer> CreateForm(TForm& form, const FormDescription& description) override;
  std::unique_ptr<LabelPeer> CreateLabel(TForm& form, TLabel& label,
                                         const ElementDescription& description) override;
  std::unique_ptr<ButtonPeer> CreateButton(TForm& form, TButton& button,
                                           const ElementDescription& description) override;
  std::unique_ptr<ListBoxPeer> CreateListBox(TForm& form, TListBox& listBox,
                                             const ElementDescription& description) override;

 private:
  // The form must already have its peer, since the window is found through it.
  static QtFormWindow& windowOf(TForm& form);
  TApplication& application_;
  // Empty when the caller chose no resolution; it is passed on to the form window as it is.
  std::optional<int> pixelsPerInch_;
};
