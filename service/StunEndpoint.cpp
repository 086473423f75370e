// SPDX-License-Identifier: Apache-2.0
#include "StunEndpoint.h"

#include <boost/asio/ip/v6_only.hpp>
#include <stdexcept>

#include "ClientAddress.h"
#include "ServiceState.h"

namespace quorvel::service {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {
// Binds UDP sockets for each listening address, passes every datagram received to answerStun and
// sends the answer if the target and the rate limit allow it. start builds one site per primary
// address; open registers each socket under its site and begins the first receive. From then on
// each receive leads to handle and then to the next receive, until stop closes the sockets. An
// answer may leave from another socket of the same site, so sockets are also found by
// [address][port].
std::string udpEndpointText(const udp::endpoint& endpoint) {
  const auto& address = endpoint.address();
  return (address.is_v6() ? "[" + address.to_string() + "]" : address.to_string()) + ":" +
         std::to_string(endpoint.port());
}
}  // namespace

StunEndpoint::StunEndpoint(asio::io_context& io, ServiceState& state) : io_(io), state_(state) {}

void StunEndpoint::start() {
  const auto& options = state_.options;
  for (const auto& primary : options.stunListen) {
    StunSite site;
    site.local[0][0] = primary;
    for (const auto& other : options.stunOther) {
      if (other.is_v6() != primary.address().is_v6()) continue;
      // The alternate port is the next one, as RFC 5780 servers commonly use
      // (3478 and 3479); the options check that there is one.
      auto alternate = static_cast<unsigned short>(primary.port() + 1);
      site.local[0][1] = udp::endpoint(primary.address(), alternate);
      site.local[1][0] = udp::endpoint(other, primary.port());
      site.local[1][1] = udp::endpoint(other, alternate);
    }
    // Both entries must exist before open runs: it writes the bound endpoint into sites_ and the
    // socket's pointer into siteSockets_ under this index. Cells without an endpoint stay null.
    sites_.push_back(site);
    siteSockets_.push_back({});
    for (unsigned address = 0; address < 2; ++address)
      for (unsigned port = 0; port < 2; ++port)
        if (site.local[address][port])
          open(sites_.size() - 1, address, port, *site.local[address][port]);
  }
}

void StunEndpoint::open(std::size_t site, unsigned address, unsigned port,
                        const udp::endpoint& endpoint) {
  // On the heap, so the object keeps its address when sockets_ grows: the pending receive and
  // siteSockets_ both point at it.
  auto socket = std::make_unique<Socket>(Socket{udp::socket(io_), site, address, port, {}, {}});
  auto& udpSocket = socket->socket;
  boost::system::error_code failure;
  udpSocket.open(endpoint.protocol(), failure);
  // [::]:3478 and 0.0.0.0:3478 side by side, as the HTTP listeners.
  if (!failure && endpoint.address().is_v6())
    udpSocket.set_option(asio::ip::v6_only(true), failure);
  if (!failure) udpSocket.bind(endpoint, failure);
  // The one thread serves everyone: a full send buffer drops an answer.
  if (!failure) udpSocket.non_blocking(true, failure);
  if (failure)
    throw std::runtime_error("cannot listen for STUN on " + udpEndpointText(endpoint) + ": " +
                             failure.message());
  // A site listening on port 0 (tests) learns its port here.
  sites_[site].local[address][port] = udpSocket.local_endpoint();
  state_.log.line("STUN on " + udpEndpointText(udpSocket.local_endpoint()));
  siteSockets_[site][address][port] = socket.get();
  receive(*socket);
  sockets_.push_back(std::move(socket));
}

void StunEndpoint::receive(Socket& socket) {
  socket.socket.async_receive_from(
      asio::buffer(socket.buffer), socket.sender,
      [this, &socket](boost::system::error_code error, std::size_t bytes) {
        // Returning here ends the chain of receives. The is_open test catches a receive that had
        // already completed when stop closed the socket; any other error skips handle but keeps
        // listening.
        if (error == asio::error::operation_aborted || !socket.socket.is_open()) return;
        if (!error) handle(socket, bytes);
        // Only after handle, which still reads the buffer and sender that the next receive
        // overwrites.
        receive(socket);
      });
}

// Each datagram ends in exactly one count: a drop reason, or the kind of answer sent.
void StunEndpoint::handle(Socket& socket, std::size_t bytes) {
  auto& metrics = state_.metrics;
  ++metrics.stunReceived;
  metrics.stunBytesReceived += bytes;
  auto dropped = [&metrics](StunDrop drop) {
    ++metrics.stunDropped[static_cast<std::size_t>(drop)];
  };

  auto decision = answerStun(std::span<const std::uint8_t>(socket.buffer.data(), bytes),
                             socket.sender, sites_[socket.site], socket.address, socket.port);
  if (!decision.answer) return dropped(decision.drop);
  auto& answer = *decision.answer;

  // The same rules as a check's datagram: only a host on the internet, never
  // this host or a group, and within the source's rate.
  auto now = std::chrono::steady_clock::now();
  auto target = unmapped(answer.destination.address());
  if (targetVerdict(target, state_.options.allowedNetworks,
                    state_.hostAddresses.contains(target, now)) != TargetVerdict::allowed)
    return dropped(StunDrop::targetRefused);
  // With stunAnswersPerDatagram at 10 an answer costs 0.1, so ten answers spend a cost of 1.
  double cost = 1.0 / state_.options.stunAnswersPerDatagram;
  // Taken after the target check, so a refused target spends nothing.
  if (!state_.rateLimiter.take(target, now, cost).allowed()) {
    state_.log.refusal("stun rate", "STUN rate limited " + target.to_string());
    return dropped(StunDrop::rateLimited);
  }
  Socket* from = siteSockets_[socket.site][answer.fromAddress][answer.fromPort];
  boost::system::error_code error;
  if (from) from->socket.send_to(asio::buffer(answer.bytes), answer.destination, 0, error);
  if (!from || error) {
    // No answer left, so the source gets back the same cost that was taken above.
    state_.rateLimiter.refund(target, cost);
    return dropped(StunDrop::sendFailed);
  }
  ++(answer.kind == StunAnswer::Kind::success ? metrics.stunSuccessAnswers
                                              : metrics.stunErrorAnswers);
  metrics.stunBytesSent += answer.bytes.size();
}

// The closed Sockets stay in sockets_, because the receives aborted here complete later and their
// handlers still refer to them.
void StunEndpoint::stop() {
  boost::system::error_code ignored;
  for (auto& socket : sockets_) socket->socket.close(ignored);
}

}  // namespace quorvel::service
