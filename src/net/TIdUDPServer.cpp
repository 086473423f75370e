// SPDX-License-Identifier: Apache-2.0
#include "net/TIdUDPServer.h"

#include <system_error>

#include "net/EIdSocketError.h"
#include "sys/PortOwner.h"
#include "sys/Resolver.h"
#include "sys/SocketLayer.h"

TIdUDPServer::TIdUDPServer(HandOff& handOff) : handOff_(handOff) {
  sys::SocketErrorCode error = sys::startSocketLayer();
  if (error != sys::kNoError) throw EIdStackInitializationFailed(EIdSocketError::messageFor(error));
}

TIdUDPServer::~TIdUDPServer() { SwitchOff(); }

void TIdUDPServer::SetActive(bool on) {
  if (on && !active_) SwitchOn();
  if (!on && active_) SwitchOff();
}

void TIdUDPServer::OpenBinding(TIdSocketHandle& binding) {
  sys::UdpSocket& socket = binding.Socket();
  bool ipv6 = binding.IPVersion == TIdIPVersion::Id_IPv6;
  checkSocketResult(socket.open(ipv6 ? sys::AddressFamily::IPv6 : sys::AddressFamily::IPv4));
  // Reuse stays off, so binding fails whenever another socket holds the port.
  checkSocketResult(socket.setReuseAddress(false));
  // Linux binds IPv6 sockets dual-stack by default; the IPv4 binding holds the
  // port for IPv4, so this one must take IPv6 datagrams only.
  if (ipv6) checkSocketResult(socket.setIpv6Only(true));
  sys::SocketErrorCode bound;
  if (binding.IP.empty()) {
    bound = socket.bindAny(binding.Port);
  } else {
    sys::Endpoint local;
    local.port = binding.Port;
    checkSocketResult(ipv6 ? sys::resolveIpv6(binding.IP, local.address)
                           : sys::resolveIpv4(binding.IP, local.address));
    bound = socket.bind(local);
  }
  if (bound != sys::kNoError)
    throw EIdCouldNotBindSocket(sys::portOwner(sys::Transport::Udp, binding.Port), binding.Port);
}

void TIdUDPServer::CloseSockets() {
  for (std::size_t i = 0; i < Bindings.Count(); ++i) Bindings[i].Socket().close();
}

void TIdUDPServer::SwitchOn() {
  if (Bindings.Count() == 0) {
    TIdSocketHandle& first = Bindings.Add();
    first.Port = DefaultPort;
    first.IPVersion = IPVersion;
    // Whether the system offers IPv6 is asked once, here.
    if (IPVersion == TIdIPVersion::Id_IPv4 && sys::ipv6Available()) {
      TIdSocketHandle& second = Bindings.Add();
      second.Port = DefaultPort;
      second.IPVersion = TIdIPVersion::Id_IPv6;
    }
  }
  try {
    for (std::size_t i = 0; i < Bindings.Count(); ++i) OpenBinding(Bindings[i]);
    for (std::size_t i = 0; i < Bindings.Count(); ++i)
      threads_.push_back(std::make_unique<TIdUDPListenerThread>(*this, Bindings[i]));
    for (auto& thread : threads_) thread->Start();
  } catch (const std::system_error& e) {
    EndThreads();
    CloseSockets();
    throw EIdException(std::string("Could not start a listener thread: ") + e.what());
  } catch (...) {
    EndThreads();
    CloseSockets();
    throw;
  }
  active_ = true;
}

void TIdUDPServer::SwitchOff() {
  if (!active_) return;
  EndThreads();
  CloseSockets();
  active_ = false;
}

void TIdUDPServer::EndThreads() {
  // Every thread is told at once, so the waits overlap.
  for (auto& thread : threads_) thread->Stop();
  // A thread may be waiting for a hand-off; run those until every started
  // thread has ended, or the two would wait for each other.
  handOff_.RunHandOffsUntil([this] {
    for (auto& thread : threads_)
      if (thread->Started() && !thread->Finished()) return false;
    return true;
  });
  for (auto& thread : threads_) thread->WaitFor();
  threads_.clear();
}

void TIdUDPServer::RunEvent(const std::function<void()>& event) { handOff_.Synchronize(event); }

void TIdUDPServer::DoRead(TIdUDPListenerThread& thread, const TIdBytes& data,
                          TIdSocketHandle& binding) {
  if (OnUDPRead) RunEvent([&] { OnUDPRead(thread, data, binding); });
}

void TIdUDPServer::DoException(TIdUDPListenerThread& thread, TIdSocketHandle& binding,
                               std::exception_ptr failure) {
  if (!OnUDPException) return;  // unassigned: the failure is dropped
  std::string message = "Unknown failure";
  const std::type_info* type = &typeid(void);
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    message = e.what();
    type = &typeid(e);
  } catch (...) {
  }
  try {
    RunEvent([&] { OnUDPException(thread, binding, message, *type); });
  } catch (...) {
    // A failing exception handler has nobody left to report to.
  }
}
