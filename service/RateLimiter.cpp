// SPDX-License-Identifier: Apache-2.0
#include "RateLimiter.h"

#include <algorithm>
#include <cmath>

namespace quorvel::service {

RateLimiter::RateLimiter(double ratePerMinute, double burst, unsigned ipv6Prefix,
                         std::size_t maxClients, unsigned ipv4NetworkPrefix,
                         unsigned ipv6NetworkPrefix)
    : perSecond_(ratePerMinute / 60.0),
      capacity_(1.0 + burst),
      ipv6Prefix_(ipv6Prefix),
      maxClients_(std::max<std::size_t>(maxClients, 1)),
      ipv4NetworkPrefix_(ipv4NetworkPrefix),
      // Never finer than a client: a network holds at least one.
      ipv6NetworkPrefix_(std::min(ipv6NetworkPrefix, ipv6Prefix)) {
  // Seconds for an empty bucket to refill; half the table may be pushed out
  // at once, and half again in that time.
  double refill = capacity_ / perSecond_;
  budgetCapacity_ = std::max(1.0, static_cast<double>(maxClients_) / 2);
  budgetPerSecond_ = budgetCapacity_ / refill;
}

AddressBytes RateLimiter::keyOf(const boost::asio::ip::address& address) const {
  return networkBytes(address, 32, ipv6Prefix_);
}

bool RateLimiter::spendNetworkBudget(const boost::asio::ip::address& client,
                                     Clock::time_point now) {
  AddressBytes network = networkBytes(client, ipv4NetworkPrefix_, ipv6NetworkPrefix_);
  auto found = budgets_.index.find(network);
  std::list<Bucket>::iterator budget;
  if (found == budgets_.index.end()) {
    if (budgets_.index.size() >= maxClients_) {
      budgets_.index.erase(budgets_.byLastUse.front().key);
      budgets_.byLastUse.pop_front();
    }
    budget =
        budgets_.byLastUse.insert(budgets_.byLastUse.end(), Bucket{network, budgetCapacity_, now});
    budgets_.index.emplace(network, budget);
  } else {
    budget = found->second;
    budgets_.byLastUse.splice(budgets_.byLastUse.end(), budgets_.byLastUse, budget);
    double seconds = std::chrono::duration<double>(now - budget->updated).count();
    budget->tokens =
        std::min(budgetCapacity_, budget->tokens + std::max(seconds, 0.0) * budgetPerSecond_);
    budget->updated = now;
  }
  if (budget->tokens < 1.0) return false;
  budget->tokens -= 1.0;
  return true;
}

RateLimiter::Decision RateLimiter::take(const boost::asio::ip::address& client,
                                        Clock::time_point now, double cost) {
  AddressBytes key = keyOf(client);
  auto found = index_.find(key);
  std::list<Bucket>::iterator bucket;
  if (found == index_.end()) {
    if (index_.size() >= maxClients_) {
      // Room is made at the expense of the least recently used client.
      if (!spendNetworkBudget(client, now))
        return {Decision::Outcome::networkBudgetSpent, 0, std::chrono::seconds(60)};
      index_.erase(byLastUse_.front().key);
      byLastUse_.pop_front();
    }
    // Each new bucket starts its sequence elsewhere, so that two clients
    // that start together leave from different sockets.
    created_ += 7;
    bucket = byLastUse_.insert(byLastUse_.end(), Bucket{key, capacity_, now, created_});
    index_.emplace(key, bucket);
  } else {
    bucket = found->second;
    byLastUse_.splice(byLastUse_.end(), byLastUse_, bucket);
    double seconds = std::chrono::duration<double>(now - bucket->updated).count();
    bucket->tokens = std::min(capacity_, bucket->tokens + std::max(seconds, 0.0) * perSecond_);
    bucket->updated = now;
  }
  if (bucket->tokens < cost) {
    // Rounded up, so that the client's next try finds the token there.
    auto wait = static_cast<std::int64_t>(std::ceil((cost - bucket->tokens) / perSecond_));
    return {Decision::Outcome::limited, 0, std::chrono::seconds(std::max<std::int64_t>(wait, 1))};
  }
  bucket->tokens -= cost;
  return {Decision::Outcome::allowed, bucket->sequence++};
}

void RateLimiter::refund(const boost::asio::ip::address& address, double cost) {
  auto found = index_.find(keyOf(address));
  if (found != index_.end())
    found->second->tokens = std::min(capacity_, found->second->tokens + cost);
}

}  // namespace quorvel::service
