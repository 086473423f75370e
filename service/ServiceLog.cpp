// SPDX-License-Identifier: Apache-2.0
#include "ServiceLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/write.hpp>

namespace quorvel::service {

namespace {
// A description of its own: the non-blocking mode the log needs must not leak
// into a terminal or pipe the service shares with its parent.
int ownDescription(int fd) {
  // A newly opened description has its own offset, starting at 0; O_APPEND keeps a log that is a
  // regular file from being overwritten from its start.
  int own = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(),
                   O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY);
  return own >= 0 ? own : ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
}
}  // namespace

ServiceLog::ServiceLog(boost::asio::io_context& io, int fd) : out_(io), drainDeadline_(io) {
  int own = ownDescription(fd);
  if (own < 0) {
    broken_ = true;
    return;
  }
  boost::system::error_code error;
  // On success out_ owns the descriptor; on failure it is still ours to close.
  out_.assign(own, error);
  if (error) {
    ::close(own);
    broken_ = true;
    return;
  }
}

ServiceLog::~ServiceLog() { close(); }

void ServiceLog::line(std::string_view text) { enqueue(text); }

void ServiceLog::lineAlways(std::string_view text) { enqueue(text, true); }

void ServiceLog::refusal(const std::string& kind, std::string_view text) {
  auto now = std::chrono::steady_clock::now();
  auto& window = refusals_[kind];
  // With 8 refusals in one second, 5 are written and 3 counted. The count comes out with the next
  // refusal of this kind after that second, or at drain or close.
  if (now - window.start >= std::chrono::seconds(1)) {
    summarise(kind, window);
    window = {now, 0, 0};
  }
  if (window.written < kRefusalLinesPerSecond) {
    ++window.written;
    line(text);
  } else {
    ++window.suppressed;
  }
}

void ServiceLog::summarise(const std::string& kind, RefusalWindow& window) {
  if (window.suppressed > 0) line(std::to_string(window.suppressed) + " more refused: " + kind);
  window.suppressed = 0;
}

void ServiceLog::enqueue(std::string_view text, bool always) {
  constexpr std::string_view prefix = "quorvel-service: ";
  // The limit covers waiting lines only, not the batch in flight. A broken log drops even the
  // lines marked always.
  if (broken_ || (!always && pending_.size() + prefix.size() + text.size() + 1 > kMaxQueuedBytes)) {
    ++dropped_;
    return;
  }
  pending_.append(prefix).append(text).push_back('\n');
  ++pendingLines_;
  // If a write is under way, its handler picks this line up.
  if (!writing_) writeQueued();
}

void ServiceLog::writeQueued() {
  if (broken_ || pending_.empty()) {
    if (drained_) finishDrain();
    return;
  }
  // The buffer handed to async_write must stay unchanged until its handler runs, so new lines
  // gather in the other one. After the swap, pending_ holds the previous batch, already written,
  // and is emptied.
  inFlight_.swap(pending_);
  pending_.clear();
  pendingLines_ = 0;
  writing_ = true;
  boost::asio::async_write(out_, boost::asio::buffer(inFlight_),
                           [this](boost::system::error_code error, std::size_t) {
                             writing_ = false;
                             if (error) {
                               broken_ = true;  // the reader went away: the log ends here
                               dropped_ += pendingLines_;
                               pending_.clear();
                               pendingLines_ = 0;
                               if (drained_) finishDrain();
                               return;
                             }
                             writeQueued();
                           });
}

void ServiceLog::drain(const std::string& lastLine, std::chrono::milliseconds limit,
                       std::function<void()> done) {
  for (auto& [kind, window] : refusals_) summarise(kind, window);
  lineAlways(lastLine);
  drained_ = std::move(done);
  // With nothing left to write, no handler would come to end the drain, so `done` runs before this
  // call returns.
  if (broken_ || (!writing_ && pending_.empty())) return finishDrain();
  if (!writing_) writeQueued();
  drainDeadline_.expires_after(limit);
  drainDeadline_.async_wait([this](boost::system::error_code error) {
    // A timer that has already expired can still report success after cancel; the empty drained_
    // then stops a second finish.
    if (!error && drained_) finishDrain();  // the reader is stuck: give up
  });
}

void ServiceLog::finishDrain() {
  // Emptied before close and the call, so that `done` runs once.
  auto done = std::move(drained_);
  drained_ = nullptr;
  drainDeadline_.cancel();
  close();
  if (done) done();
}

void ServiceLog::close() {
  if (!out_.is_open()) return;
  for (auto& [kind, window] : refusals_) summarise(kind, window);
  // During an unfinished write, more output could land in the middle of a line.
  if (!broken_ && !writing_) {
    boost::system::error_code ignored;
    // Keeps write_some from waiting on a full pipe; what does not fit is discarded.
    out_.non_blocking(true, ignored);
    out_.write_some(boost::asio::buffer(pending_), ignored);
  }
  pending_.clear();
  pendingLines_ = 0;
  // Later lines are counted as dropped instead of reaching a closed descriptor.
  broken_ = true;
  boost::system::error_code ignored;
  out_.close(ignored);
}

}  // namespace quorvel::service
