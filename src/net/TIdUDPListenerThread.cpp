// SPDX-License-Identifier: Apache-2.0
#include "net/TIdUDPListenerThread.h"

#include "net/AddressText.h"
#include "net/EIdSocketError.h"
#include "net/TIdSocketHandle.h"
#include "net/TIdUDPServer.h"
#include "sys/SocketErrorCodes.h"

// Runs the receive loop of one binding on its own thread. Run waits for the socket or for wakeup_,
// and ReceiveOne passes a datagram to the server's DoRead or a failure to DoException. Stop sets
// stopped_ to ask the loop to end, and finished_ reports back that it has.
TIdUDPListenerThread::TIdUDPListenerThread(TIdUDPServer& server, TIdSocketHandle& binding)
    : server_(server), binding_(binding) {
  checkSocketResult(wakeup_.openError());
}

TIdUDPListenerThread::~TIdUDPListenerThread() {
  Stop();
  WaitFor();
}

void TIdUDPListenerThread::Start() {
  thread_ = std::thread([this] { Run(); });
}

void TIdUDPListenerThread::Stop() {
  // Set before the signal, so the woken thread finds the flag already true.
  stopped_.store(true, std::memory_order_release);
  wakeup_.signal();
}

void TIdUDPListenerThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

void TIdUDPListenerThread::Run() {
  sys::UdpSocket& socket = binding_.Socket();
  // After a datagram, the next one is often queued already: try it before
  // waiting again, which saves a wait per datagram in a burst.
  bool tryAgain = false;
  while (!stopped_.load(std::memory_order_acquire)) {
    if (!tryAgain) {
      sys::WaitResult result = socket.waitReadable(kWaitPeriodMs, wakeup_);
      if (result == sys::WaitResult::Failed) break;
      // A datagram still queued when the stop came is never received.
      if (stopped_.load(std::memory_order_acquire)) break;
      if (result != sys::WaitResult::Readable) continue;
    }
    tryAgain = ReceiveOne(tryAgain);
  }
  socket.close();
  // Set before the wake-up, because the condition in TIdUDPServer::EndThreads tests Finished().
  finished_.store(true, std::memory_order_release);
  server_.handOff_.WakeWaiter();
}

bool TIdUDPListenerThread::ReceiveOne(bool dontWait) {
  try {
    // Restores the full size, since the previous datagram shrank the buffer to its own length.
    buffer_.resize(static_cast<std::size_t>(server_.BufferSize));
    std::size_t received = 0;
    sys::Endpoint sender;
    sys::SocketErrorCode error =
        binding_.Socket().receiveFrom(buffer_.data(), buffer_.size(), received, sender, dontWait);
    if (dontWait && error == sys::socket_error::kWouldBlock) return false;
    checkSocketResult(error);
    buffer_.resize(received);
    binding_.PeerIP = addressText(sender.address);
    binding_.PeerPort = sender.port;
    server_.DoRead(*this, buffer_, binding_);
  } catch (...) {
    // Exceptions from the read event land here too; the loop then goes on with the next datagram.
    server_.DoException(*this, binding_, std::current_exception());
  }
  return true;
}
