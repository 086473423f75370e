// SPDX-License-Identifier: Apache-2.0
#include "forms/TForm.h"

#include <set>

#include "forms/Application.h"
#include "net/Exception.h"

// Turns a form description into a live window. Build() creates the window's peer, then each
// element with its peer and handlers, checks the description and the window's wiring against each
// other in both directions, binds the fields and runs OnCreate last. A mismatch ends it with an
// Exception. Show() and Close() use the peer, so Build() has to come first.
TForm::TForm(TApplication& application) : application_(application) {}

TForm::~TForm() {
  // Every element gets its notice while all the others still exist; only then are they destroyed,
  // the last created first.
  for (auto& element : elements_) element.object->BeforeRelease();
  while (!elements_.empty()) elements_.pop_back();
}

namespace {

// The window's handlers of one event type, looked up by the names the
// description gives; it remembers which ones were named, so that a handler
// the description never names is caught as well as a name with no handler.
template <typename Handler>
class HandlerTable {
 public:
  explicit HandlerTable(const std::map<std::string, Handler>& handlers) : handlers_(handlers) {}

  Handler Resolve(const std::string& name, const std::string& where) {
    // An empty name is allowed and gives an empty handler, which callers test before they call it.
    if (name.empty()) return {};  // not assigned
    auto found = handlers_.find(name);
    if (found == handlers_.end())
      throw Exception("The form description names the handler \"" + name + "\" for " + where +
                      ", but the window has no such handler.");
    named_.insert(name);
    return found->second;
  }

  // Meaningful only after every name has been resolved; a handler not looked up by then counts as
  // forgotten.
  void RequireEveryHandlerNamed() const {
    for (const auto& [name, handler] : handlers_)
      if (named_.count(name) == 0)
        throw Exception("The window's handler \"" + name +
                        "\" is named nowhere in the form description.");
  }

 private:
  // A reference, so the map must outlive the table; in Build() the table lives only for the call.
  const std::map<std::string, Handler>& handlers_;
  std::set<std::string> named_;
};

struct ElementMaker {
  TForm& form;
  WidgetFactory& widgets;
  HandOff& handOff;
  HandlerTable<TNotifyEvent>& handlers;
  HandlerTable<TUDPReadEvent>& readHandlers;

  // The element object is made before its peer because the peer's creation takes a reference to
  // it. An unknown handler name throws before a button's peer is made.
  std::unique_ptr<TObject> Make(const ElementDescription& element) {
    switch (element.kind) {
      case ElementKind::Label: {
        auto label = std::make_unique<TLabel>(element.name);
        label->SetCaption(element.caption);
        label->AttachPeer(widgets.CreateLabel(form, *label, element));
        return label;
      }
      case ElementKind::Button: {
        auto button = std::make_unique<TButton>(element.name, element.caption);
        button->OnClick = handlers.Resolve(element.onClick, "OnClick of " + element.name);
        button->AttachPeer(widgets.CreateButton(form, *button, element));
        return button;
      }
      case ElementKind::ListBox: {
        auto listBox = std::make_unique<TListBox>(element.name);
        listBox->AttachPeer(widgets.CreateListBox(form, *listBox, element));
        return listBox;
      }
      case ElementKind::UdpServer: {
        // The listener has no peer; the holder makes it a TObject, so it sits in the same element
        // list as the visible ones.
        auto held = std::make_unique<TNonVisual<TIdUDPServer>>(handOff);
        TIdUDPServer& listener = held->Get();
        // Zero means that the description names no port, and the listener keeps its own default.
        if (element.defaultPort != 0)
          listener.DefaultPort = static_cast<std::uint16_t>(element.defaultPort);
        listener.OnUDPRead =
            readHandlers.Resolve(element.onUDPRead, "OnUDPRead of " + element.name);
        return held;
      }
    }
    // Reached only by a kind value that has no case above.
    throw Exception("The form description has the element \"" + element.name +
                    "\" of a kind this window system cannot make.");
  }
};

}  // namespace

void TForm::add(std::string name, std::unique_ptr<TObject> object) {
  // Names must be unique because find() returns the first match, so a second element of the same
  // name could not be reached.
  if (find(name) != nullptr)
    throw Exception("The form description names the element \"" + name + "\" twice.");
  elements_.push_back({std::move(name), std::move(object)});
}

void TForm::Build(const FormDescription& description, const Wiring& wiring) {
  // Works from the form's own copy from here on, so what the peers are given does not depend on
  // the caller's description staying alive.
  description_ = description;
  WidgetFactory& widgets = application_.Backend().Widgets();
  peer_ = widgets.CreateForm(*this, description_);
  HandlerTable<TNotifyEvent> handlers(wiring.handlers);
  HandlerTable<TUDPReadEvent> readHandlers(wiring.readHandlers);
  ElementMaker maker{*this, widgets, application_.HandOffs(), handlers, readHandlers};
  for (const auto& element : description_.elements) add(element.name, maker.Make(element));
  // Resolved before the two checks below, or the OnCreate handler would be reported as named
  // nowhere. It is only run at the end.
  TNotifyEvent onCreate = handlers.Resolve(description_.onCreate, "OnCreate");
  handlers.RequireEveryHandlerNamed();
  readHandlers.RequireEveryHandlerNamed();
  peer_->ElementsCreated();
  // Checks one direction here, elements without a field; the next loop checks the other, fields
  // without an element, and binds each as it goes.
  for (const auto& element : elements_)
    if (wiring.fields.find(element.name) == wiring.fields.end())
      throw Exception("The form description has the element \"" + element.name +
                      "\", but the window has no field for it.");
  for (const auto& [name, bind] : wiring.fields) {
    if (find(name) == nullptr)
      throw Exception("The window's field \"" + name +
                      "\" names no element of the form description.");
    // The binder returns false when the element is of another kind than the field expects.
    if (!bind(*this, name))
      throw Exception("The element \"" + name + "\" is not of the kind of the window's field.");
  }
  // Comes last so that the handler finds every field bound.
  if (onCreate) onCreate(this);
}

void TForm::Show() { peer_->Show(); }

void TForm::Close() {
  peer_->Close();
  // This only posts the quit request; the main loop ends later, when it takes that request.
  application_.Terminate();
}

const TForm::Element* TForm::find(const std::string& name) const {
  for (const auto& element : elements_)
    if (element.name == name) return &element;
  return nullptr;
}
