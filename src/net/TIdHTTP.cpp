// SPDX-License-Identifier: Apache-2.0
#include "net/TIdHTTP.h"

#include <optional>

#include "net/AsciiText.h"
#include "net/Base64.h"
#include "net/BodyText.h"
#include "net/EIdHTTPProtocolException.h"
#include "net/EIdSocketError.h"
#include "net/HttpRequestHead.h"
#include "net/HttpUrl.h"
#include "net/TcpByteSource.h"
#include "sys/Resolver.h"
#include "sys/TcpSocket.h"

// Runs one GET over a socket owned by the object. Get wraps exchange and decides what a failure
// does to the connection; exchange builds the request, connects, sends, and reads the answer into
// reply_. As reply_ is a member, status and headers stay readable after success or failure until
// the next Get clears it.
TIdHTTP::TIdHTTP()
    : ConnectTimeout(sys::TcpSocket::kDefaultConnectTimeoutMs),
      ReadTimeout(sys::TcpSocket::kDefaultReceiveTimeoutMs),
      socket_(std::make_unique<sys::TcpSocket>()) {}

TIdHTTP::~TIdHTTP() { Disconnect(); }

bool TIdHTTP::Connected() const { return socket_->isOpen(); }

void TIdHTTP::Disconnect() { socket_->close(); }

std::string TIdHTTP::Get(const std::string& url) {
  try {
    return exchange(url);
  } catch (const EIdHTTPProtocolException&) {
    throw;  // a complete reply: the connection is handled like after any reply
  } catch (...) {
    // Other failures may leave a reply half read, so the connection is not kept.
    Disconnect();
    throw;
  }
}

std::string TIdHTTP::exchange(const std::string& url) {
  // Cleared before the URL is parsed, so even a bad URL leaves no earlier reply visible.
  reply_ = HttpReply{};
  HttpUrl parsed = HttpUrl::parse(url);

  HttpRequestHead head;
  head.target = parsed.target;
  head.version = ProtocolVersion == TIdHTTPProtocolVersion::pv1_1 ? "1.1" : "1.0";
  // The Host header names the host alone, even when the URL carries a port.
  head.headers.push_back({"Host", parsed.host});
  if (!Request.Accept.empty()) head.headers.push_back({"Accept", Request.Accept});
  if (!Request.UserAgent.empty()) head.headers.push_back({"User-Agent", Request.UserAgent});
  if (Request.BasicAuthentication)
    head.headers.push_back(
        {"Authorization", "Basic " + base64Encode(Request.Username + ":" + Request.Password)});
  // Built ahead of all network work: a field with a line break throws before any lookup or
  // connection.
  std::string bytes = head.toBytes();

  sys::Endpoint peer;
  peer.port = parsed.port;
  checkSocketResult(IPVersion == TIdIPVersion::Id_IPv6
                        ? sys::resolveIpv6(parsed.host, peer.address)
                        : sys::resolveIpv4(parsed.host, peer.address));
  std::optional<sys::IpAddress> local;
  if (!BoundIP.empty()) {
    local.emplace();
    checkSocketResult(IPVersion == TIdIPVersion::Id_IPv6 ? sys::resolveIpv6(BoundIP, *local)
                                                         : sys::resolveIpv4(BoundIP, *local));
  }
  // Passed on even when unset, so a BoundIP from an earlier Get does not linger.
  socket_->setLocalAddress(local);
  socket_->setConnectTimeout(ConnectTimeout);
  socket_->setReceiveTimeout(ReadTimeout);
  checkSocketResult(socket_->connect(peer));
  checkSocketResult(socket_->sendAll(bytes.data(), bytes.size()));

  TcpByteSource source(*socket_);
  HttpReplyReader(source, Limits).read(reply_);

  const std::string* connection = reply_.header("Connection");
  // Decided before the status is judged, so a 404 with "Connection: close" also closes the socket.
  if (reply_.peerClosed ||
      (connection != nullptr && equalsIgnoreCase(trimBlanks(*connection), "close")))
    Disconnect();

  const std::string* contentType = reply_.header("Content-Type");
  std::string text = bodyToCodePageText(reply_.body, contentType ? *contentType : std::string());
  if (!reply_.isSuccess())
    throw EIdHTTPProtocolException(reply_.statusCode, reply_.statusLine, std::move(text));
  return text;
}
