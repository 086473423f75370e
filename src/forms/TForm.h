#pragma once
// A window built from its description: it creates and owns its elements in
// creation order, then runs its creation handler.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "forms/FormDescription.h"
#include "forms/TButton.h"
#include "forms/TLabel.h"
#include "forms/TListBox.h"
#include "forms/TObject.h"
#include "forms/WidgetPeers.h"

class TApplication;
class TIdUDPServer;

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

  TLabel* FindLabel(const std::string& name) const;
  TButton* FindButton(const std::string& name) const;
  TListBox* FindListBox(const std::string& name) const;
  TIdUDPServer* FindUdpServer(const std::string& name) const;

 protected:
  // What the window module supplies to connect its description to its code.
  struct Wiring {
    // Handlers by the names the description uses.
    std::map<std::string, TNotifyEvent> handlers;
    // Connects a listener's events.
    std::function<void(TIdUDPServer&, const ElementDescription&)> wireListener;
    // Fills the window's fields once every element exists.
    std::function<void()> bindFields;
  };
  // Builds every element, lets the backend lay them out, fills the fields,
  // then runs OnCreate.
  void Build(const FormDescription& description, const Wiring& wiring);

 private:
  TApplication& application_;
  FormDescription description_;
  std::unique_ptr<FormPeer> peer_;
  // Released in reverse creation order: the listener (created last) first.
  std::vector<std::unique_ptr<TObject>> owned_;
  std::map<std::string, TObject*> byName_;
  std::vector<std::unique_ptr<TIdUDPServer>> listeners_;
  std::map<std::string, TIdUDPServer*> listenersByName_;
};
