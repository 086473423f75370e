// SPDX-License-Identifier: Apache-2.0
#pragma once
// A blocking HTTP/1.1 client for one GET: exact request bytes, and every
// reply or failure turned into a result or a failure with a fixed message.

#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "net/HttpReply.h"
#include "net/HttpReplyReader.h"
#include "net/TIdSocketHandle.h"

namespace sys {
class TcpSocket;
}

// Neither option changes this client's single GET; they are kept as the check sets them.
enum class THTTPOption { hoInProcessAuth, hoForceEncodeParams };
using THTTPOptions = std::set<THTTPOption>;

enum class TIdHTTPProtocolVersion { pv1_0, pv1_1 };

struct TIdHTTPRequest {
  std::string UserAgent;
  bool BasicAuthentication = false;
  std::string Username;
  std::string Password;
  std::string Accept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
};

class TIdHTTP {
 public:
  TIdHTTP();
  ~TIdHTTP();  // closes the connection if it is still open
  TIdHTTP(const TIdHTTP&) = delete;
  TIdHTTP& operator=(const TIdHTTP&) = delete;

  TIdHTTPRequest Request;
  THTTPOptions HTTPOptions{THTTPOption::hoForceEncodeParams};
  // Redirects are never followed: a 3xx reply fails like any other status.
  TIdHTTPProtocolVersion ProtocolVersion = TIdHTTPProtocolVersion::pv1_1;
  // The family the host's name is looked up in and connected over.
  TIdIPVersion IPVersion = TIdIPVersion::Id_IPv4;
  // The local address the connection leaves from, of that family; empty:
  // the system picks one.
  std::string BoundIP;
  HttpReplyLimits Limits;
  // Milliseconds until a connection attempt, or a wait for the next reply
  // byte, fails as socket error 10060; 0 waits without a limit.
  int ConnectTimeout;
  int ReadTimeout;

  // Sends one request and returns the body of a 2xx reply as text in the
  // system's 8-bit code page. Raises EIdSocketError, EIdConnClosedGracefully,
  // EIdHTTPProtocolException (any other final status), or EIdException.
  std::string Get(const std::string& url);

  // -1 until a status line has been read, or when it holds no number.
  int ResponseCode() const { return reply_.statusCode; }
  // The final reply's status line as received; empty until one was read.
  const std::string& ResponseText() const { return reply_.statusLine; }
  // A header of the final reply (a failed one's too), or nullptr.
  const std::string* ResponseHeader(std::string_view name) const { return reply_.header(name); }
  bool Connected() const;
  void Disconnect();

 private:
  std::string exchange(const std::string& url);

  std::unique_ptr<sys::TcpSocket> socket_;
  HttpReply reply_;
};
