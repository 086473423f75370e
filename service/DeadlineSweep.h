// SPDX-License-Identifier: Apache-2.0
#pragma once
// The deadlines of every client connection, behind one timer. A timer of its
// own per connection would be armed and cancelled around each read, a cost
// per request; here setting a deadline moves the connection to the end of a
// list. Each limit has its own list, and since every deadline in a list is
// the same time from when it was set, each list stays in deadline order: the
// timer waits for the earliest head, and what has passed is at the heads.

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>

namespace quorvel::service {

class DeadlineSweep {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Limit { firstRequest, request, idle, write };
  static constexpr std::size_t kLimits = 4;

  // What a connection does when its deadline passes.
  class Holder {
   public:
    virtual void deadlinePassed() = 0;

   protected:
    ~Holder() = default;
  };

  // A connection's place in the lists; it holds at most one deadline.
  class Entry {
   public:
    explicit Entry(Holder& holder) : holder_(&holder) {}
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

   private:
    friend class DeadlineSweep;
    Holder* holder_;
    Entry* previous_ = nullptr;
    Entry* next_ = nullptr;
    std::size_t list_ = kLimits;  // kLimits: in no list
    Clock::time_point deadline_{};
  };

  DeadlineSweep(boost::asio::io_context& io, std::array<Clock::duration, kLimits> limits);
  DeadlineSweep(const DeadlineSweep&) = delete;
  DeadlineSweep& operator=(const DeadlineSweep&) = delete;

  // Replaces the entry's deadline with `limit` from now.
  void set(Entry& entry, Limit limit);
  // The entry has no deadline any more.
  void clear(Entry& entry);

 private:
  struct List {
    Entry* first = nullptr;
    Entry* last = nullptr;
  };
  void unlink(Entry& entry);
  void armFor(Clock::time_point when);
  void sweep();

  std::array<Clock::duration, kLimits> limits_;
  std::array<List, kLimits> lists_{};
  boost::asio::steady_timer timer_;
  bool armed_ = false;
  Clock::time_point armedFor_{};
};

}  // namespace quorvel::service
