// SPDX-License-Identifier: Apache-2.0
#include "DeadlineSweep.h"

namespace quorvel::service {

DeadlineSweep::DeadlineSweep(boost::asio::io_context& io,
                             std::array<Clock::duration, kLimits> limits)
    : limits_(limits), timer_(io) {}

void DeadlineSweep::set(Entry& entry, Limit limit) {
  unlink(entry);
  auto index = static_cast<std::size_t>(limit);
  List& list = lists_[index];
  entry.list_ = index;
  entry.deadline_ = Clock::now() + limits_[index];
  entry.previous_ = list.last;
  entry.next_ = nullptr;
  (list.last ? list.last->next_ : list.first) = &entry;
  list.last = &entry;
  // Later than the head of its list: the timer needs moving only when the
  // list was empty.
  if (list.first == &entry) armFor(entry.deadline_);
}

void DeadlineSweep::clear(Entry& entry) { unlink(entry); }

void DeadlineSweep::unlink(Entry& entry) {
  if (entry.list_ == kLimits) return;
  List& list = lists_[entry.list_];
  (entry.previous_ ? entry.previous_->next_ : list.first) = entry.next_;
  (entry.next_ ? entry.next_->previous_ : list.last) = entry.previous_;
  entry.previous_ = entry.next_ = nullptr;
  entry.list_ = kLimits;
}

void DeadlineSweep::armFor(Clock::time_point when) {
  // A timer that fires early finds nothing due and waits again; one that
  // would fire late is moved.
  if (armed_ && armedFor_ <= when) return;
  armed_ = true;
  armedFor_ = when;
  timer_.expires_at(when);
  timer_.async_wait([this](boost::system::error_code error) {
    if (error) return;  // moved, or the service is ending
    armed_ = false;
    sweep();
  });
}

void DeadlineSweep::sweep() {
  auto now = Clock::now();
  for (List& list : lists_) {
    while (list.first && list.first->deadline_ <= now) {
      Entry& due = *list.first;
      unlink(due);
      due.holder_->deadlinePassed();
    }
  }
  bool any = false;
  Clock::time_point next{};
  for (const List& list : lists_)
    if (list.first && (!any || list.first->deadline_ < next)) {
      any = true;
      next = list.first->deadline_;
    }
  if (any) armFor(next);
}

}  // namespace quorvel::service
