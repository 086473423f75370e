// SPDX-License-Identifier: Apache-2.0
#include "forms/win32/Win32Widgets.h"

#include "forms/TForm.h"
#include "forms/win32/Win32AppWindow.h"
#include "forms/win32/Win32FormWindow.h"
#include "forms/win32/Win32Peers.h"

// Makes the window-backed peers for a form and its elements. CreateForm comes first: the element
// methods reach the form window through the form's peer, so that peer must already be set and be a
// Win32FormPeer, as the unchecked cast relies on it.
Win32FormWindow& Win32Widgets::WindowOf(const TForm& form) {
  return static_cast<Win32FormPeer*>(form.Peer())->Window();
}

std::unique_ptr<FormPeer> Win32Widgets::CreateForm(TForm& form,
                                                   const FormDescription& description) {
  auto window = std::make_unique<Win32FormWindow>(form, description, application_,
                                                  options_.pixelsPerInch, options_.showCommand);
  // The first window created is the main window.
  if (!application_.MainWindow()) application_.SetMainWindow(window->Handle());
  // The peer takes over the window object, which stays at its heap address, so references to it
  // remain valid.
  return std::make_unique<Win32FormPeer>(std::move(window));
}

std::unique_ptr<LabelPeer> Win32Widgets::CreateLabel(TForm& form, TLabel& label,
                                                     const ElementDescription& description) {
  Win32FormWindow& window = WindowOf(form);
  // Takes the form window's own description of the element, looked up by name, instead of the one
  // passed in.
  return std::make_unique<Win32LabelPeer>(window, window.Element(description.name),
                                          label.Caption());
}

std::unique_ptr<ButtonPeer> Win32Widgets::CreateButton(TForm& form, TButton& button,
                                                       const ElementDescription& description) {
  Win32FormWindow& window = WindowOf(form);
  // Gets the button itself, not just its caption, because clicks are passed back to it.
  return std::make_unique<Win32ButtonPeer>(window, window.Element(description.name), button);
}

// The list box model is not read here; rows arrive later through the peer's ItemAdded and
// ItemsReplaced.
std::unique_ptr<ListBoxPeer> Win32Widgets::CreateListBox(TForm& form, TListBox&,
                                                         const ElementDescription& description) {
  Win32FormWindow& window = WindowOf(form);
  return std::make_unique<Win32ListBoxPeer>(window, window.Element(description.name));
}
