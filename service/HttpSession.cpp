// SPDX-License-Identifier: Apache-2.0
#include "HttpSession.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <chrono>
#include <limits>
#include <stdexcept>

#include "ProxyHeader.h"
#include "ServiceState.h"
#include "UnsentBytes.h"

namespace quorvel::service {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {
// Room past the head limit, so that a head over the limit is seen as such at
// once instead of waiting for its end in a full buffer.
constexpr std::size_t kBufferSlack = 1024;
constexpr std::size_t kReadChunk = 512;
// A connection attempt for a client gets one SYN and its retries within this.
constexpr std::chrono::seconds kConnectionAttemptLimit{3};

// Request targets go into the log with control bytes masked and a length cap,
// so a client cannot forge log lines.
void assignLoggable(std::string& out, std::string_view text) {
  out.assign(text.substr(0, 200));
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
}

// The whole reply in one buffer: a handful of fixed headers, written as they are.
void formatReply(std::string& reply, http::status status, std::string_view body, bool keepAlive,
                 std::chrono::seconds retryAfter) {
  auto reason = http::obsolete_reason(status);
  reply.assign("HTTP/1.1 ");
  reply += std::to_string(static_cast<int>(status));
  reply += ' ';
  reply.append(reason.data(), reason.size());
  reply += "\r\nServer: quorvel-service\r\nContent-Type: text/plain; charset=us-ascii\r\n";
  if (status == http::status::method_not_allowed) reply += "Allow: GET\r\n";
  if (status == http::status::too_many_requests)
    reply.append("Retry-After: ").append(std::to_string(retryAfter.count())).append("\r\n");
  if (status == http::status::service_unavailable) reply += "Retry-After: 30\r\n";
  if (!keepAlive) reply += "Connection: close\r\n";
  reply += "Content-Length: ";
  reply += std::to_string(body.size());
  reply += "\r\n\r\n";
  reply += body;
}

// A GET carries no body. Refusing every request that announces one also
// refuses chunked trailers, whose fields would join the header block and
// could name a forwarded client after the proxy's own header. A folded line
// could hide one field inside another.
const char* headProblem(const http::request_parser<http::empty_body>& parser,
                        std::string_view head) {
  if (parser.get().count(http::field::transfer_encoding) > 0) return "Transfer-Encoding";
  if (parser.content_length() && *parser.content_length() > 0) return "a body";
  for (auto at = head.find('\n'); at != std::string_view::npos && at + 1 < head.size();
       at = head.find('\n', at + 1))
    if (head[at + 1] == ' ' || head[at + 1] == '\t') return "a folded line";
  return nullptr;
}

}  // namespace

HttpSession::HttpSession(boost::asio::ip::tcp::socket socket, boost::asio::ip::address peer,
                         bool proxyProtocol, bool exemptFromPeerCaps,
                         std::shared_ptr<ServiceState> state)
    : state_(std::move(state)),
      socket_(std::move(socket)),
      peer_(std::move(peer)),
      peerText_(peer_.to_string()),
      proxyProtocol_(proxyProtocol),
      buffer_(state_->options.maxHeaderBytes + kBufferSlack),
      attemptDeadline_(socket_.get_executor()) {
  state_->connections.add(*this, peer_, exemptFromPeerCaps);
  // Reads and replies are tried at once; only what the kernel cannot do
  // then waits (a reply that waits marks the connection write-blocked).
  beast::error_code ignored;
  socket_.non_blocking(true, ignored);
  // Each reply goes out at once: bytes the kernel holds unsent then mean a
  // client that does not read, never a reply waiting for an acknowledgement.
  socket_.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
}

HttpSession::~HttpSession() {
  state_->deadlines.clear(deadline_);
  state_->connections.remove(*this);
}

void HttpSession::start() {
  // A new connection has one deadline for everything up to its first request.
  setDeadline(DeadlineSweep::Limit::firstRequest);
  if (proxyProtocol_) return readProxyHeader();
  waitForRequest();
}

void HttpSession::evict() {
  if (!state_->stopping)
    state_->log.refusal("evicted", peerText_ + " - evicted: " +
                                       (writeBlocked_ ? "reply not taken" : "idle or unfinished") +
                                       ", slots full");
  close();
}

void HttpSession::closeIfIdle(bool silentToo) {
  // Bytes that arrived unread may be a request: it is read and answered.
  bool silent = firstRequest_ && headBytes_ == 0 && buffer_.size() == 0;
  if ((betweenRequests_ || (silentToo && silent)) && !hasUnreadBytes()) close();
}

void HttpSession::deadlinePassed() {
  timedOut_ = true;
  // The read or write under way ends; its handler sees timedOut_.
  beast::error_code ignored;
  socket_.cancel(ignored);
}

void HttpSession::setDeadline(DeadlineSweep::Limit limit) {
  timedOut_ = false;
  state_->deadlines.set(deadline_, limit);
}

bool HttpSession::hasUnreadBytes() {
  beast::error_code error;
  return socket_.available(error) > 0 && !error;
}

void HttpSession::readAvailable(std::size_t most, beast::error_code& error) {
  std::size_t read = socket_.read_some(buffer_.prepare(most), error);
  buffer_.commit(read);
  drained_ = !error && read < most;
}

void HttpSession::awaitBytes(ReadStep step) {
  socket_.async_wait(boost::asio::ip::tcp::socket::wait_read,
                     [self = shared_from_this(), step](beast::error_code error) {
                       self->drained_ = false;
                       if (error && self->timedOut_) error = beast::error::timeout;
                       switch (step) {
                         case ReadStep::proxyHeader:
                           if (error) return self->close();
                           return self->readProxyHeader();
                         case ReadStep::nextRequest:
                           if (error) {
                             self->betweenRequests_ = false;
                             return self->close();
                           }
                           return self->readFirstBytes();
                         case ReadStep::requestRest:
                           if (error) return self->onRead(error);
                           return self->readMore();
                       }
                     });
}

void HttpSession::readProxyHeader() {
  for (;;) {
    auto header = parseProxyHeader(
        std::string_view(static_cast<const char*>(buffer_.data().data()), buffer_.size()));
    if (header.state == ProxyHeader::State::invalid) {
      state_->log.refusal("proxy header", peerText_ + " - cut off: no valid PROXY header");
      return close();
    }
    if (header.state != ProxyHeader::State::complete) {
      std::size_t room = buffer_.max_size() - buffer_.size();
      if (room == 0 || timedOut_) return close();
      beast::error_code error;
      readAvailable(std::min(room, kReadChunk), error);
      if (error == boost::asio::error::would_block) return awaitBytes(ReadStep::proxyHeader);
      if (error) return close();
      continue;
    }
    buffer_.consume(header.length);
    if (header.source) {
      proxiedClient_ = unmapped(*header.source);
      peerText_ = proxiedClient_->to_string();
    }
    // The balancer is exempt from the caps; the client behind it is not. A
    // header that names no client (UNKNOWN, LOCAL, a socket of another kind)
    // makes the connection the balancer's own, held to its caps.
    if (!state_->connections.reassign(*this, proxiedClient_.value_or(peer_))) {
      ++state_->metrics.connectionsRefused;
      state_->log.refusal("connections", peerText_ + " - refused: too many connections");
      return close();
    }
    return waitForRequest();
  }
}

void HttpSession::waitForRequest() {
  state_->connections.markWaiting(*this);
  if (firstRequest_) return readRequest();
  if (buffer_.size() > 0) {  // a pipelined request is waiting
    setDeadline(DeadlineSweep::Limit::request);
    return readRequest();
  }
  // Shutting down: no new request, unless one has come already.
  if (state_->stopping && !hasUnreadBytes()) return close();
  // Between requests the idle limit applies; from the first byte on, the request limit.
  setDeadline(DeadlineSweep::Limit::idle);
  betweenRequests_ = true;
  // Having just emptied the socket, asking now would find nothing. The read
  // is tried once the handlers ready to run have run: by then a client that
  // had its reply has often sent its next request, read with no readiness
  // event (for which Asio changes the epoll registration, a system call).
  if (drained_)
    return boost::asio::post(socket_.get_executor(), [self = shared_from_this()] {
      self->drained_ = false;
      self->readFirstBytes();
    });
  readFirstBytes();
}

void HttpSession::readFirstBytes() {
  beast::error_code error;
  if (timedOut_)
    error = beast::error::timeout;
  else
    readAvailable(kReadChunk, error);
  if (error == boost::asio::error::would_block) return awaitBytes(ReadStep::nextRequest);
  betweenRequests_ = false;
  if (error) return close();
  setDeadline(DeadlineSweep::Limit::request);
  readRequest();
}

void HttpSession::readRequest() {
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(state_->options.maxHeaderBytes));
  // A request that announces a body is refused once its head is read.
  parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  headBytes_ = 0;
  headChecked_ = false;
  requestUnderWay_ = false;
  readMore();
}

void HttpSession::readMore() {
  for (;;) {
    if (!requestUnderWay_ && buffer_.size() > 0) {
      // Having sent part of a request, it goes after the idle ones when
      // room is made.
      requestUnderWay_ = true;
      state_->connections.markReading(*this);
    }
    beast::error_code error;
    while (buffer_.size() > 0 && !parser_->is_done()) {
      std::size_t used = 0;
      auto data = buffer_.data();
      try {
        used = parser_->put(data, error);
      } catch (const std::length_error&) {
        // Beast stores a field in at most 64 KiB, whatever the head limit.
        error = http::error::header_limit;
      }
      if (!error && !headChecked_ && parser_->is_header_done()) {
        // Beast takes a head whole, in the one call that finds its end.
        headChecked_ = true;
        if (const char* problem = headProblem(
                *parser_, std::string_view(static_cast<const char*>(data.data()), used)))
          return reply(http::status::bad_request, "Requests carry no body.", false, "-",
                       std::string("refused: ") + problem);
      }
      buffer_.consume(used);
      headBytes_ += used;
      if (error == http::error::need_more) {
        error = {};
        break;
      }
      if (error || used == 0) break;
    }
    if (error || parser_->is_done()) return onRead(error);
    // The parser can wait for the end of a head it will refuse anyway; a head
    // over the limit is refused here at once.
    std::size_t room = buffer_.max_size() - buffer_.size();
    if (headBytes_ + buffer_.size() > state_->options.maxHeaderBytes || room == 0)
      return onRead(http::error::header_limit);
    if (timedOut_) return onRead(beast::error::timeout);
    readAvailable(std::min(room, kReadChunk), error);
    if (error == boost::asio::error::would_block) return awaitBytes(ReadStep::requestRest);
    if (error == boost::asio::error::eof) {
      if (headBytes_ + buffer_.size() == 0) return onRead(http::error::end_of_stream);
      parser_->put_eof(error);
      return onRead(error ? error : http::error::partial_message);
    }
    if (error) return onRead(error);
  }
}

void HttpSession::onRead(beast::error_code error) {
  firstRequest_ = false;
  // Answering has no deadline; the next read or a waiting reply sets one.
  state_->deadlines.clear(deadline_);
  if (!error) return answer(parser_->get());
  if (error == http::error::end_of_stream || error == boost::asio::error::eof ||
      error == boost::asio::error::connection_reset ||
      error == boost::asio::error::operation_aborted || error == boost::asio::error::bad_descriptor)
    return close();
  if (error == beast::error::timeout) {
    state_->log.refusal("too slow", peerText_ + " - cut off: request too slow");
    return close();
  }
  if (error == http::error::header_limit || error == http::error::buffer_overflow)
    return reply(http::status::request_header_fields_too_large, "Request header too large.", false,
                 "-", "header too large");
  reply(http::status::bad_request, "Malformed request.", false, "-",
        "malformed: " + error.message());
}

void HttpSession::answer(const http::request<http::empty_body>& request) {
  std::string_view target(request.target().data(), request.target().size());
  assignLoggable(target_, target);
  // A bounded number of answers per connection, so that a client that
  // pipelines and never reads cannot keep the service busy forever.
  // Shutting down, the reply closes the connection unless requests sent
  // before it wait behind this one.
  bool keepAlive = request.keep_alive() &&
                   ++requestsAnswered_ < state_->options.maxRequestsPerConnection &&
                   (!state_->stopping || buffer_.size() > 0);
  RequestFacts facts;
  facts.method = request.method();
  facts.target = target;
  facts.peer = peer_;
  facts.proxiedClient = proxiedClient_;
  facts.proxyListener = proxyProtocol_;
  // peerText_ is the text of the PROXY header's client, else of the peer.
  facts.clientText = peerText_;
  facts.headers = &request.base();
  state_->answerPolicy.decide(facts, decision_);
  if (decision_.kind == AnswerDecision::Kind::rateLimited) ++state_->metrics.rateLimited;
  if (decision_.datagram) {
    // Answering from here on, though the reply waits for the send.
    state_->connections.markBusy(*this);
    keepAliveAfterDatagram_ = keepAlive && !decision_.closeConnection;
    return state_->datagrams.queue(
        decision_.datagram->destination, decision_.datagram->sequence,
        std::shared_ptr<DatagramSender::Waiter>(shared_from_this(), this));
  }
  if (decision_.connection) return tryConnection(keepAlive && !decision_.closeConnection);
  reply(decision_.status, decision_.body, keepAlive && !decision_.closeConnection, target_,
        decision_.outcome);
}

void HttpSession::datagramSent(boost::system::error_code error) {
  if (error)
    state_->answerPolicy.sendFailed(decision_, error);
  else
    ++state_->metrics.datagramsSent;
  reply(decision_.status, decision_.body, keepAliveAfterDatagram_, target_, decision_.outcome);
}

void HttpSession::tryConnection(bool keepAlive) {
  beast::error_code error;
  attempt_.emplace(socket_.get_executor());
  attempt_->open(decision_.connection->protocol(), error);
  if (error) return connectionTried(TcpAttempt::failed, error, keepAlive);
  attemptTimedOut_ = false;
  auto self = shared_from_this();
  attemptDeadline_.expires_after(kConnectionAttemptLimit);
  attemptDeadline_.async_wait([self](beast::error_code waitError) {
    if (waitError || !self->attempt_) return;
    self->attemptTimedOut_ = true;
    beast::error_code ignored;
    self->attempt_->close(ignored);
  });
  attempt_->async_connect(*decision_.connection, [self, keepAlive](beast::error_code connectError) {
    self->drained_ = false;
    self->attemptDeadline_.cancel();
    // The connection to the client went while the attempt ran: nobody to tell.
    if (!self->socket_.is_open()) return;
    TcpAttempt found = TcpAttempt::timedOut;  // no answer, or one that says the way is closed
    if (!connectError)
      found = TcpAttempt::accepted;
    else if (self->attemptTimedOut_)
      found = TcpAttempt::timedOut;
    else if (connectError == boost::asio::error::connection_refused ||
             connectError == boost::asio::error::connection_reset)
      found = TcpAttempt::refused;
    self->connectionTried(found, connectError, keepAlive);
  });
}

void HttpSession::connectionTried(TcpAttempt found, boost::system::error_code error,
                                  bool keepAlive) {
  beast::error_code ignored;
  // Nothing is sent on a connection that was accepted: it closes at once.
  if (attempt_) attempt_->close(ignored);
  attempt_.reset();
  ++state_->metrics.connectionAttempts;
  state_->answerPolicy.tcpAttemptEnded(decision_, found, error);
  reply(decision_.status, decision_.body, keepAlive && !decision_.closeConnection, target_,
        decision_.outcome);
}

void HttpSession::reply(http::status status, std::string_view body, bool keepAlive,
                        std::string_view logTarget, std::string_view outcome) {
  std::string code = std::to_string(static_cast<int>(status));
  line_.assign(peerText_).append(" ").append(logTarget).append(" ").append(code).append(" ").append(
      outcome);
  if (status == http::status::ok)
    state_->log.line(line_);
  else
    state_->log.refusal(code, line_);
  ++state_->metrics.requestsByStatus[static_cast<unsigned>(status)];
  state_->connections.markBusy(*this);
  // Only a decision refuses a request for its rate.
  formatReply(replyBytes_, status, body, keepAlive, decision_.retryAfter);
  // Replies the kernel holds unsent behind a closed window mean a client
  // that does not read: it may leave only so much unread before it is cut
  // off. Asking the kernel is a system call; while the bound on what it can
  // hold leaves room for this reply, the answer could not cut it off.
  if (notSentBound_ + replyBytes_.size() > state_->options.maxUnsentBytes) {
    UnsentBytes unsent = unsentBytes(socket_.native_handle());
    notSentBound_ = unsent.notSent;
    std::size_t stuck = unsent.behindClosedWindow;
    if (stuck > 0 && stuck + replyBytes_.size() > state_->options.maxUnsentBytes) {
      state_->log.refusal("slow reader", peerText_ + " - cut off: " + std::to_string(stuck) +
                                             " reply bytes not taken");
      return close();
    }
  }
  beast::error_code error;
  std::size_t written = socket_.write_some(boost::asio::buffer(replyBytes_), error);
  if (error && error != boost::asio::error::would_block) return close();
  notSentBound_ += written;
  auto self = shared_from_this();
  if (written == replyBytes_.size()) {
    if (!keepAlive) return close();
    // The next step is a read, which returns at once; a pipelined request
    // waits its turn (which also keeps a long pipeline off the stack).
    if (buffer_.size() == 0) return waitForRequest();
    // Waiting for its turn, it may make room for a newcomer like any connection that waits.
    state_->connections.markWaiting(*this);
    return state_->pipelineTurns.wait([self] {
      self->drained_ = false;
      if (self->socket_.is_open()) self->waitForRequest();
    });
  }
  // The client does not take the reply: this connection is the first to go
  // when slots run out, and has the write deadline to take the rest.
  writeBlocked_ = true;
  state_->connections.markWriteBlocked(*this);
  setDeadline(DeadlineSweep::Limit::write);
  boost::asio::async_write(
      socket_, boost::asio::buffer(replyBytes_.data() + written, replyBytes_.size() - written),
      [self, keepAlive](beast::error_code writeError, std::size_t rest) {
        self->drained_ = false;
        if (writeError && self->timedOut_) writeError = beast::error::timeout;
        self->writeBlocked_ = false;
        self->notSentBound_ += rest;
        if (writeError == beast::error::timeout)
          self->state_->log.refusal("slow reader",
                                    self->peerText_ + " - cut off: reply not taken in time");
        if (writeError || !keepAlive) return self->close();
        self->state_->connections.markBusy(*self);
        self->waitForRequest();
      });
}

void HttpSession::close() {
  beast::error_code ignored;
  attemptDeadline_.cancel();
  if (attempt_) attempt_->close(ignored);
  state_->deadlines.clear(deadline_);
  socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
  socket_.close(ignored);
}

}  // namespace quorvel::service
