// SPDX-License-Identifier: Apache-2.0
#pragma once
// One client connection: reads requests within the size and time bounds,
// answers them, and closes on anything malformed.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "AnswerPolicy.h"
#include "ConnectionTable.h"
#include "DatagramSender.h"
#include "DeadlineSweep.h"

namespace quorvel::service {

struct ServiceState;

class HttpSession final : public std::enable_shared_from_this<HttpSession>,
                          private Evictable,
                          private DeadlineSweep::Holder,
                          private DatagramSender::Waiter {
 public:
  // `proxyProtocol`: the connection starts with a PROXY header naming the client.
  HttpSession(boost::asio::ip::tcp::socket socket, boost::asio::ip::address peer,
              bool proxyProtocol, bool exemptFromPeerCaps, std::shared_ptr<ServiceState> state);
  ~HttpSession();
  void start();

 private:
  // What a read that had to wait for the client was for.
  enum class ReadStep { proxyHeader, nextRequest, requestRest };

  void evict() override;
  void closeIfIdle(bool silentToo) override;
  void deadlinePassed() override;
  void setDeadline(DeadlineSweep::Limit limit);
  // Whether the client has sent bytes not yet read.
  bool hasUnreadBytes();
  // Reads what the client has sent, up to `most` bytes, without waiting:
  // would_block when nothing has come.
  void readAvailable(std::size_t most, boost::beast::error_code& error);
  // Waits until the client sends something, then carries on with `step`.
  void awaitBytes(ReadStep step);
  void readProxyHeader();
  void waitForRequest();
  void readFirstBytes();
  void readRequest();
  void readMore();
  void onRead(boost::system::error_code error);
  void answer(const boost::beast::http::request<boost::beast::http::empty_body>& request);
  // The reply to a request for a datagram follows the send.
  void datagramSent(boost::system::error_code error) override;
  // The one connection attempt a request asked for; the reply follows it.
  void tryConnection(bool keepAlive);
  void connectionTried(TcpAttempt found, boost::system::error_code error, bool keepAlive);
  void reply(boost::beast::http::status status, std::string_view body, bool keepAlive,
             std::string_view logTarget, std::string_view outcome);
  void close();

  std::shared_ptr<ServiceState> state_;
  boost::asio::ip::tcp::socket socket_;
  DeadlineSweep::Entry deadline_{*this};
  bool timedOut_ = false;  // the deadline passed; a read or write under way was cancelled
  // The last read took all the client had sent, and little time has passed
  // since: a read now would most likely find nothing. Only a hint for when to
  // read; every wait for readiness comes after a read that found nothing.
  bool drained_ = false;
  boost::asio::ip::address peer_;
  std::string peerText_;  // formatted once: inet_ntop is a visible cost per request
  bool proxyProtocol_;
  std::optional<boost::asio::ip::address> proxiedClient_;  // from the PROXY header
  bool firstRequest_ = true;
  std::size_t requestsAnswered_ = 0;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::empty_body>> parser_;
  std::size_t headBytes_ = 0;     // of the request being read, parsed or not
  bool headChecked_ = false;      // for a body, trailers or folded lines
  bool requestUnderWay_ = false;  // marked as such in the connection table
  bool writeBlocked_ = false;
  bool betweenRequests_ = false;  // waiting for a next request, nothing of it read
  std::string replyBytes_;
  // The texts of an answer, kept from one request to the next so that their
  // room is reused.
  std::string target_;
  AnswerDecision decision_;
  bool keepAliveAfterDatagram_ = false;
  // The connection attempt under way, and its deadline: at most one per
  // connection, so the connection caps bound them too.
  std::optional<boost::asio::ip::tcp::socket> attempt_;
  boost::asio::steady_timer attemptDeadline_;
  bool attemptTimedOut_ = false;
  std::string line_;
  // At least the reply bytes the kernel holds unsent: what it held when last
  // asked, plus what was written since.
  std::size_t notSentBound_ = 0;
};

}  // namespace quorvel::service
