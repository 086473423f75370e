// SPDX-License-Identifier: Apache-2.0
// libnatpmp hands out a plain socket to wait on, so this file waits with
// POSIX select(); it is built only where the library is.
#include "diagnose/NatPmpGateway.h"

#include <arpa/inet.h>
#include <natpmp.h>
#include <sys/select.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>

namespace diagnose {

namespace {

// Asks the default gateway over NAT-PMP, by way of libnatpmp, for its external address and for a
// UDP port mapping. discover() opens a session and keeps it only when the router answered;
// addMapping() and removeMapping() send over that kept session and give up at once when there is
// none. Each request is followed by Session::await(), and failure codes become text for people
// through natPmpError().
constexpr char kProtocol[] = "NAT-PMP";

// The two codes that share a text both mean that nothing usable came back from the gateway. A code
// without a case of its own keeps its number in the text, so it can still be told apart.
std::string natPmpError(int code) {
  switch (code) {
    case NATPMP_ERR_CANNOTGETGATEWAY:
      return "no default gateway";
    case NATPMP_ERR_RECVFROM:
    case NATPMP_ERR_NOGATEWAYSUPPORT:
      return "the gateway does not speak NAT-PMP";
    case NATPMP_ERR_NOTAUTHORIZED:
      return "the router refused (not authorised)";
    case NATPMP_ERR_NETWORKFAILURE:
      return "the router reports a network failure (it has no external address of its own)";
    case NATPMP_ERR_OUTOFRESOURCES:
      return "the router is out of mappings";
    default:
      return "NAT-PMP error " + std::to_string(code);
  }
}

std::string ipv4Text(in_addr address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

}  // namespace

struct NatPmpGateway::Session {
  natpmp_t handle{};
  // Set only after initnatpmp() succeeded, so the destructor does not close a handle that was
  // never opened.
  bool open = false;
  ~Session() {
    if (open) closenatpmp(&handle);
  }

  // Waits for the answer to the pending request, retrying as the library
  // says, but never past `limit`: its own schedule would retry for minutes.
  int await(natpmpresp_t& response, std::chrono::milliseconds limit) {
    // The steady clock keeps the limit true when the system time is changed during the wait.
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // The library also resends the request here once its retry time has passed. Anything but
      // NATPMP_TRYAGAIN is final, be it success or an error, and goes straight to the caller.
      int result = readnatpmpresponseorretry(&handle, &response);
      if (result != NATPMP_TRYAGAIN) return result;
      auto left = std::chrono::duration_cast<std::chrono::microseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return NATPMP_TRYAGAIN;
      timeval retry{};
      getnatpmprequesttimeout(&handle, &retry);
      // Sleeps for the shorter of the time left and the library's retry time, in microseconds.
      // With 100 ms left and a retry due in 250 ms it waits 100000, which splits into 0 s and
      // 100000 us; 1500000 would split into 1 s and 500000 us.
      auto wait = std::min<std::int64_t>(left.count(), retry.tv_sec * 1000000LL + retry.tv_usec);
      timeval timeout{static_cast<time_t>(wait / 1000000),
                      static_cast<suseconds_t>(wait % 1000000)};
      // select() changes the set and may change the timeout, so both are built anew in each round.
      // Its result is not needed: after data, a timeout or an interruption the loop reads again
      // and checks the deadline.
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(handle.s, &readable);
      ::select(handle.s + 1, &readable, nullptr, nullptr, &timeout);
    }
  }
};

NatPmpGateway::NatPmpGateway() = default;
// Defined here because Session is complete only in this file, and destroying the held session
// needs its full definition.
NatPmpGateway::~NatPmpGateway() = default;

const char* NatPmpGateway::protocol() const { return kProtocol; }

// The session stays local until the router has answered, so an early return closes its handle and
// leaves an earlier session_ as it was.
RouterView NatPmpGateway::discover(std::chrono::milliseconds limit) {
  RouterView view;
  view.protocol = kProtocol;
  auto session = std::make_unique<Session>();
  int result = initnatpmp(&session->handle, 0, 0);
  if (result < 0) {
    view.failure = natPmpError(result);
    return view;
  }
  session->open = true;
  in_addr gateway{};
  gateway.s_addr = session->handle.gateway;
  view.router = view.routerAddress = ipv4Text(gateway);
  sockaddr_in local{};
  socklen_t length = sizeof local;
  // The local end of the library's socket gives this PC's address on the way to the gateway. A
  // failure here only leaves lanAddress unset and does not end the discovery.
  if (::getsockname(session->handle.s, reinterpret_cast<sockaddr*>(&local), &length) == 0)
    view.lanAddress = ipv4Text(local.sin_addr);

  natpmpresp_t response{};
  // A request that could not be sent skips the wait; either way result holds the code that the
  // branches below look at.
  if ((result = sendpublicaddressrequest(&session->handle)) < 0 ||
      (result = session->await(response, limit)) < 0) {
    if (result == NATPMP_TRYAGAIN) {
      view.failure = "no answer from " + view.router;
      return view;
    }
    if (result != NATPMP_ERR_NETWORKFAILURE) {
      view.failure = natPmpError(result);
      return view;
    }
    // The router answered: it just has no external address to give.
    view.externalAddressProblem = natPmpError(result);
  } else {
    view.externalAddress = ipv4Text(response.pnu.publicaddress.addr);
  }
  view.answered = true;
  // Replaces the session of an earlier discover(); from here on mappings can be added and removed.
  session_ = std::move(session);
  return view;
}

MappingChange NatPmpGateway::addMapping(std::uint32_t leaseSeconds,
                                        std::chrono::milliseconds limit) {
  if (!session_) return {.detail = "no router answered"};
  natpmpresp_t response{};
  // Asks for the same port number on both sides; the router is free to grant another public one.
  int result = sendnewportmappingrequest(&session_->handle, NATPMP_PROTOCOL_UDP, kCheckedPort,
                                         kCheckedPort, leaseSeconds);
  if (result >= 0) result = session_->await(response, limit);
  if (result == NATPMP_TRYAGAIN)
    return {.timedOut = true, .detail = "no answer from " + std::string(kProtocol)};
  if (result < 0) return {.detail = "the router refused: " + natPmpError(result)};
  // Another public port still counts as done, so callers must compare externalPort with the port
  // they wanted. If 8015 is granted for 8014 with a lifetime of 3600, the detail reads "UDP 8015
  // -> this PC:8014 for 3600 s (the router chose another public port)".
  auto granted = response.pnu.newportmapping.mappedpublicport;
  std::string detail = "UDP " + std::to_string(granted) +
                       " -> this PC:" + std::to_string(kCheckedPort) + " for " +
                       std::to_string(response.pnu.newportmapping.lifetime) + " s";
  if (granted != kCheckedPort) detail += " (the router chose another public port)";
  return {.done = true, .detail = detail, .externalPort = granted};
}

// Reports done only once the router has confirmed. The session stays open afterwards, so a mapping
// can be added again without a new discover().
MappingChange NatPmpGateway::removeMapping(std::chrono::milliseconds limit) {
  if (!session_) return {.detail = "no router answered"};
  natpmpresp_t response{};
  // Lifetime 0 deletes this PC's mapping of internal port 8014, and only it.
  int result =
      sendnewportmappingrequest(&session_->handle, NATPMP_PROTOCOL_UDP, kCheckedPort, 0, 0);
  if (result >= 0) result = session_->await(response, limit);
  if (result < 0) return {.detail = "the router did not confirm: " + natPmpError(result)};
  return {.done = true, .detail = "removed"};
}

}  // namespace diagnose
