#include "RateLimiter.h"

#include <algorithm>
#include <boost/asio/ip/address_v6.hpp>

namespace quorvel::service {

RateLimiter::RateLimiter(double ratePerMinute, double burst, std::size_t maxAddresses)
    : perSecond_(ratePerMinute / 60.0), capacity_(1.0 + burst), maxAddresses_(maxAddresses) {}

double RateLimiter::refill(Bucket& bucket, Clock::time_point now) const {
  double seconds = std::chrono::duration<double>(now - bucket.updated).count();
  bucket.tokens = std::min(capacity_, bucket.tokens + seconds * perSecond_);
  bucket.updated = now;
  return bucket.tokens;
}

void RateLimiter::forgetFullBuckets(Clock::time_point now) {
  // A full bucket is the same as no bucket, so dropping it changes nothing.
  for (auto it = buckets_.begin(); it != buckets_.end();)
    it = refill(it->second, now) >= capacity_ ? buckets_.erase(it) : std::next(it);
}

std::size_t RateLimiter::KeyHash::operator()(const std::array<unsigned char, 16>& key) const {
  std::size_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char byte : key) hash = (hash ^ byte) * 1099511628211ull;
  return hash;
}

bool RateLimiter::allow(const boost::asio::ip::address& address, Clock::time_point now) {
  // IPv4 addresses are keyed in their IPv4-mapped IPv6 form.
  std::array<unsigned char, 16> key =
      address.is_v6()
          ? address.to_v6().to_bytes()
          : boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, address.to_v4())
                .to_bytes();
  auto it = buckets_.find(key);
  if (it == buckets_.end()) {
    if (buckets_.size() >= maxAddresses_) forgetFullBuckets(now);
    if (buckets_.size() >= maxAddresses_) return false;  // under a flood nobody new gets in
    it = buckets_.emplace(key, Bucket{capacity_, now}).first;
  }
  if (refill(it->second, now) < 1.0) return false;
  it->second.tokens -= 1.0;
  return true;
}

}  // namespace quorvel::service
