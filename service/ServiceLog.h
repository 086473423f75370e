// SPDX-License-Identifier: Apache-2.0
#pragma once
// The service's log on stderr, written without ever blocking the service: lines
// wait in a bounded buffer, and what does not fit is dropped and counted. A
// reader that stops reading slows nothing; one that goes away ends the log,
// not the service.

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace quorvel::service {

class ServiceLog {
 public:
  static constexpr std::size_t kMaxQueuedBytes = 256 * 1024;
  // Refusals of one kind: this many lines a second, then a count.
  static constexpr unsigned kRefusalLinesPerSecond = 5;

  ServiceLog(boost::asio::io_context& io, int fd);
  ~ServiceLog();

  void line(std::string_view text);
  // A line that must not be dropped for a full queue ("stopping").
  void lineAlways(std::string_view text);
  // A refusal a hostile client can repeat at will: written up to the limit,
  // then summarised as "N more" once the second is over.
  void refusal(const std::string& kind, std::string_view text);
  std::uint64_t dropped() const { return dropped_; }
  // Writes what is queued and then `lastLine`, waiting up to `limit` for a
  // reader that is slow, then closes the log and calls `done`.
  void drain(const std::string& lastLine, std::chrono::milliseconds limit,
             std::function<void()> done);
  // Writes what is queued as far as the reader takes it without waiting,
  // and writes nothing more.
  void close();

 private:
  struct RefusalWindow {
    std::chrono::steady_clock::time_point start;
    unsigned written = 0;
    std::uint64_t suppressed = 0;
  };
  void enqueue(std::string_view text, bool always = false);
  void writeQueued();
  void finishDrain();
  void summarise(const std::string& kind, RefusalWindow& window);

  boost::asio::posix::stream_descriptor out_;
  bool broken_ = false;
  bool writing_ = false;
  // Whole lines waiting for the write under way; the two buffers trade
  // places, so that a line costs no allocation of its own.
  std::string pending_;
  std::uint64_t pendingLines_ = 0;
  std::string inFlight_;
  std::uint64_t dropped_ = 0;
  std::map<std::string, RefusalWindow> refusals_;
  boost::asio::steady_timer drainDeadline_;
  std::function<void()> drained_;
};

}  // namespace quorvel::service
