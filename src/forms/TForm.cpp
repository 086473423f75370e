#include "forms/TForm.h"

#include "forms/Application.h"
#include "net/TIdUDPServer.h"

TForm::TForm(TApplication& application) : application_(application) {}

TForm::~TForm() {
  // A listener still on delivers its pending read events into live elements.
  listeners_.clear();
  while (!owned_.empty()) owned_.pop_back();
}

void TForm::Build(const FormDescription& description, const Wiring& wiring) {
  description_ = description;
  WidgetFactory& widgets = application_.Backend().Widgets();
  peer_ = widgets.CreateForm(*this, description_);
  auto handler = [&wiring](const std::string& name) -> TNotifyEvent {
    auto found = wiring.handlers.find(name);
    return found == wiring.handlers.end() ? TNotifyEvent{} : found->second;
  };
  for (const auto& element : description_.elements) {
    switch (element.kind) {
      case ElementKind::Label: {
        auto label = std::make_unique<TLabel>(element.name);
        label->SetCaption(element.caption);
        label->AttachPeer(widgets.CreateLabel(*this, *label, element));
        byName_[element.name] = label.get();
        owned_.push_back(std::move(label));
        break;
      }
      case ElementKind::Button: {
        auto button = std::make_unique<TButton>(element.name, element.caption);
        button->OnClick = handler(element.onClick);
        button->AttachPeer(widgets.CreateButton(*this, *button, element));
        byName_[element.name] = button.get();
        owned_.push_back(std::move(button));
        break;
      }
      case ElementKind::ListBox: {
        auto listBox = std::make_unique<TListBox>(element.name);
        listBox->AttachPeer(widgets.CreateListBox(*this, *listBox, element));
        byName_[element.name] = listBox.get();
        owned_.push_back(std::move(listBox));
        break;
      }
      case ElementKind::UdpServer: {
        auto listener = std::make_unique<TIdUDPServer>(application_.HandOffs());
        if (element.defaultPort != 0)
          listener->DefaultPort = static_cast<std::uint16_t>(element.defaultPort);
        if (wiring.wireListener) wiring.wireListener(*listener, element);
        listenersByName_[element.name] = listener.get();
        listeners_.push_back(std::move(listener));
        break;
      }
    }
  }
  peer_->ElementsCreated();
  if (wiring.bindFields) wiring.bindFields();
  if (auto onCreate = handler(description_.onCreate)) onCreate(this);
}

void TForm::Show() { peer_->Show(); }

void TForm::Close() {
  peer_->Close();
  application_.Terminate();
}

template <typename T>
static T* findAs(const std::map<std::string, TObject*>& byName, const std::string& name) {
  auto found = byName.find(name);
  return found == byName.end() ? nullptr : dynamic_cast<T*>(found->second);
}

TLabel* TForm::FindLabel(const std::string& name) const { return findAs<TLabel>(byName_, name); }
TButton* TForm::FindButton(const std::string& name) const { return findAs<TButton>(byName_, name); }
TListBox* TForm::FindListBox(const std::string& name) const {
  return findAs<TListBox>(byName_, name);
}
TIdUDPServer* TForm::FindUdpServer(const std::string& name) const {
  auto found = listenersByName_.find(name);
  return found == listenersByName_.end() ? nullptr : found->second;
}
