// SPDX-License-Identifier: Apache-2.0
#include "RateLimiter.h"

#include <algorithm>

namespace quorvel::service {

RateLimiter::RateLimiter(double ratePerMinute, double burst, unsigned ipv6Prefix,
                         std::size_t maxClients)
    : perSecond_(ratePerMinute / 60.0),
      capacity_(1.0 + burst),
      ipv6Prefix_(ipv6Prefix),
      maxClients_(std::max<std::size_t>(maxClients, 1)) {}

AddressBytes RateLimiter::keyOf(const boost::asio::ip::address& address) const {
  return networkBytes(address, 32, ipv6Prefix_);
}

bool RateLimiter::allow(const boost::asio::ip::address& address, Clock::time_point now) {
  AddressBytes key = keyOf(address);
  auto found = index_.find(key);
  std::list<Bucket>::iterator bucket;
  if (found == index_.end()) {
    if (index_.size() >= maxClients_) {
      index_.erase(byLastUse_.front().key);
      byLastUse_.pop_front();
    }
    bucket = byLastUse_.insert(byLastUse_.end(), Bucket{key, capacity_, now});
    index_.emplace(key, bucket);
  } else {
    bucket = found->second;
    byLastUse_.splice(byLastUse_.end(), byLastUse_, bucket);
    double seconds = std::chrono::duration<double>(now - bucket->updated).count();
    bucket->tokens = std::min(capacity_, bucket->tokens + std::max(seconds, 0.0) * perSecond_);
    bucket->updated = now;
  }
  if (bucket->tokens < 1.0) return false;
  bucket->tokens -= 1.0;
  return true;
}

void RateLimiter::refund(const boost::asio::ip::address& address) {
  auto found = index_.find(keyOf(address));
  if (found != index_.end())
    found->second->tokens = std::min(capacity_, found->second->tokens + 1.0);
}

}  // namespace quorvel::service
