#pragma once
// A token bucket per requesting address, in a table of bounded size.

#include <array>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <unordered_map>

namespace quorvel::service {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  RateLimiter(double ratePerMinute, double burst, std::size_t maxAddresses = 100000);

  // Takes one token for `address`; false when its bucket is empty.
  bool allow(const boost::asio::ip::address& address, Clock::time_point now = Clock::now());
  std::size_t trackedAddresses() const { return buckets_.size(); }

 private:
  struct Bucket {
    double tokens;
    Clock::time_point updated;
  };
  double refill(Bucket& bucket, Clock::time_point now) const;
  void forgetFullBuckets(Clock::time_point now);

  double perSecond_;
  double capacity_;
  std::size_t maxAddresses_;
  struct KeyHash {
    std::size_t operator()(const std::array<unsigned char, 16>& key) const;
  };
  std::unordered_map<std::array<unsigned char, 16>, Bucket, KeyHash> buckets_;
};

}  // namespace quorvel::service
