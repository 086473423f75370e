// SPDX-License-Identifier: Apache-2.0
#pragma once
// A UDP listener: one binding per address family on the same port, one
// listener thread per binding, and read events run through the hand-off on
// the user-interface thread.

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "net/HandOff.h"
#include "net/TIdSocketHandle.h"
#include "net/TIdUDPListenerThread.h"

using TUDPReadEvent = std::function<void(TIdUDPListenerThread& AThread, const TIdBytes& AData,
                                         TIdSocketHandle& ABinding)>;
using TIdUDPExceptionEvent =
    std::function<void(TIdUDPListenerThread& AThread, TIdSocketHandle& ABinding,
                       const std::string& AMessage, const std::type_info& AExceptionClass)>;

class TIdUDPServer {
 public:
  // Brings up the socket layer; raises EIdStackInitializationFailed if it cannot.
  explicit TIdUDPServer(HandOff& handOff);
  ~TIdUDPServer();  // switches off first
  TIdUDPServer(const TIdUDPServer&) = delete;
  TIdUDPServer& operator=(const TIdUDPServer&) = delete;

  std::uint16_t DefaultPort = 8014;
  int BufferSize = 8192;
  TIdIPVersion IPVersion = TIdIPVersion::Id_IPv4;
  // Runs on the user-interface thread, through the hand-off.
  TUDPReadEvent OnUDPRead;
  TIdUDPExceptionEvent OnUDPException;
  TIdSocketHandles Bindings;

  bool Active() const { return active_; }
  // Switching on raises EIdCouldNotBindSocket or EIdSocketError and leaves the
  // listener off; switching off raises nothing.
  void SetActive(bool on);

 private:
  friend class TIdUDPListenerThread;
  void SwitchOn();
  void SwitchOff();
  // Stops every listener thread and joins it, running its hand-offs meanwhile.
  void EndThreads();
  void OpenBinding(TIdSocketHandle& binding);
  void CloseSockets();
  // Called on a listener thread.
  void DoRead(TIdUDPListenerThread& thread, const TIdBytes& data, TIdSocketHandle& binding);
  void DoException(TIdUDPListenerThread& thread, TIdSocketHandle& binding,
                   std::exception_ptr failure);
  void RunEvent(const std::function<void()>& event);

  HandOff& handOff_;
  bool active_ = false;
  std::vector<std::unique_ptr<TIdUDPListenerThread>> threads_;
};
