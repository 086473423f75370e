// SPDX-License-Identifier: Apache-2.0
#pragma once
// A window built from its description: it creates and owns its elements in
// creation order, connects the handlers and fields the description names,
// then runs its creation handler.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "forms/FormDescription.h"
#include "forms/TButton.h"
#include "forms/TLabel.h"
#include "forms/TListBox.h"
#include "forms/TNonVisual.h"
#include "forms/TObject.h"
#include "forms/WidgetPeers.h"
#include "net/TIdUDPServer.h"

class TApplication;

class TForm : public TObject {
 public:
  explicit TForm(TApplication& application);
  ~TForm() override;

  const std::string& Caption() const { return description_.caption; }
  const FormDescription& Description() const { return description_; }
  FormPeer* Peer() const { return peer_.get(); }
  void Show();
  // Closing the main window asks the application to end.
  void Close();

  // The element of that name if it is a T (an element class, or the class of
  // a non-visual component); otherwise null.
  template <typename T>
  T* Find(const std::string& name) const;

 protected:
  // Stores the element of that name in a field of the window; false when the
  // element is of another kind.
  using FieldBinding = std::function<bool(const TForm& form, const std::string& name)>;
  template <typename T>
  static FieldBinding Field(T*& field);

  // What the window module supplies to connect its description to its code.
  // Every name the description uses must be here, every handler here must be
  // named by the description, and every field must name an element of the
  // description: a typo on either side fails the build of the window.
  struct Wiring {
    std::map<std::string, TNotifyEvent> handlers;       // OnClick, OnCreate
    std::map<std::string, TUDPReadEvent> readHandlers;  // OnUDPRead
    std::map<std::string, FieldBinding> fields;         // by element name
  };
  // Builds every element, lets the backend lay them out, fills the fields,
  // then runs OnCreate. Raises Exception for a name that resolves to nothing.
  void Build(const FormDescription& description, const Wiring& wiring);

 private:
  struct Element {
    std::string name;
    std::unique_ptr<TObject> object;
  };
  const Element* find(const std::string& name) const;
  void add(std::string name, std::unique_ptr<TObject> object);

  TApplication& application_;
  FormDescription description_;
  std::unique_ptr<FormPeer> peer_;
  std::vector<Element> elements_;  // in creation order
};

template <typename T>
T* TForm::Find(const std::string& name) const {
  const Element* element = find(name);
  if (!element) return nullptr;
  if constexpr (std::is_base_of_v<TObject, T>) {
    return dynamic_cast<T*>(element->object.get());
  } else {
    auto* held = dynamic_cast<TNonVisual<T>*>(element->object.get());
    return held ? &held->Get() : nullptr;
  }
}

template <typename T>
TForm::FieldBinding TForm::Field(T*& field) {
  return [&field](const TForm& form, const std::string& name) {
    field = form.Find<T>(name);
    return field != nullptr;
  };
}
