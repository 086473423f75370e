// SPDX-License-Identifier: Apache-2.0
#include "forms/TForm.h"

#include "forms/Application.h"
#include "net/Exception.h"

TForm::TForm(TApplication& application) : application_(application) {}

TForm::~TForm() {
  // A listener still on delivers its pending read events while it switches
  // off, so every listener is off before any element goes.
  for (auto& element : elements_)
    if (element.listener) element.listener->SetActive(false);
  while (!elements_.empty()) elements_.pop_back();
}

namespace {

template <typename Handler>
Handler resolve(const std::map<std::string, Handler>& handlers, const std::string& name,
                const std::string& where) {
  if (name.empty()) return {};  // not assigned
  auto found = handlers.find(name);
  if (found == handlers.end())
    throw Exception("The form description names the handler \"" + name + "\" for " + where +
                    ", but the window has no such handler.");
  return found->second;
}

}  // namespace

void TForm::add(Element element) {
  if (find(element.name) != nullptr)
    throw Exception("The form description names the element \"" + element.name + "\" twice.");
  elements_.push_back(std::move(element));
}

void TForm::Build(const FormDescription& description, const Wiring& wiring) {
  description_ = description;
  WidgetFactory& widgets = application_.Backend().Widgets();
  peer_ = widgets.CreateForm(*this, description_);
  for (const auto& element : description_.elements) {
    switch (element.kind) {
      case ElementKind::Label: {
        auto label = std::make_unique<TLabel>(element.name);
        label->SetCaption(element.caption);
        label->AttachPeer(widgets.CreateLabel(*this, *label, element));
        add({element.name, std::move(label), nullptr});
        break;
      }
      case ElementKind::Button: {
        auto button = std::make_unique<TButton>(element.name, element.caption);
        button->OnClick = resolve(wiring.handlers, element.onClick, "OnClick of " + element.name);
        button->AttachPeer(widgets.CreateButton(*this, *button, element));
        add({element.name, std::move(button), nullptr});
        break;
      }
      case ElementKind::ListBox: {
        auto listBox = std::make_unique<TListBox>(element.name);
        listBox->AttachPeer(widgets.CreateListBox(*this, *listBox, element));
        add({element.name, std::move(listBox), nullptr});
        break;
      }
      case ElementKind::UdpServer: {
        auto listener = std::make_unique<TIdUDPServer>(application_.HandOffs());
        if (element.defaultPort != 0)
          listener->DefaultPort = static_cast<std::uint16_t>(element.defaultPort);
        listener->OnUDPRead =
            resolve(wiring.readHandlers, element.onUDPRead, "OnUDPRead of " + element.name);
        add({element.name, nullptr, std::move(listener)});
        break;
      }
    }
  }
  TNotifyEvent onCreate = resolve(wiring.handlers, description_.onCreate, "OnCreate");
  peer_->ElementsCreated();
  for (const auto& element : elements_)
    if (wiring.fields.find(element.name) == wiring.fields.end())
      throw Exception("The form description has the element \"" + element.name +
                      "\", but the window has no field for it.");
  for (const auto& [name, bind] : wiring.fields) {
    if (find(name) == nullptr)
      throw Exception("The window's field \"" + name +
                      "\" names no element of the form description.");
    if (!bind(*this, name))
      throw Exception("The element \"" + name + "\" is not of the kind of the window's field.");
  }
  if (onCreate) onCreate(this);
}

void TForm::Show() { peer_->Show(); }

void TForm::Close() {
  peer_->Close();
  application_.Terminate();
}

const TForm::Element* TForm::find(const std::string& name) const {
  for (const auto& element : elements_)
    if (element.name == name) return &element;
  return nullptr;
}

TLabel* TForm::FindLabel(const std::string& name) const {
  TLabel* label = nullptr;
  Field(label)(*this, name);
  return label;
}
TButton* TForm::FindButton(const std::string& name) const {
  TButton* button = nullptr;
  Field(button)(*this, name);
  return button;
}
TListBox* TForm::FindListBox(const std::string& name) const {
  TListBox* listBox = nullptr;
  Field(listBox)(*this, name);
  return listBox;
}
TIdUDPServer* TForm::FindUdpServer(const std::string& name) const {
  TIdUDPServer* listener = nullptr;
  Field(listener)(*this, name);
  return listener;
}
