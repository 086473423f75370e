// SPDX-License-Identifier: Apache-2.0
#pragma once
// Reads the service's health and metrics listener as a monitoring system would.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "support/RawClient.h"

// The whole reply to GET `path` on the metrics listener.
inline std::string metricsGet(std::uint16_t port, const std::string& path) {
  RawClient client(sys::AddressFamily::IPv4, port);
  client.send("GET " + path + " HTTP/1.1\r\nHost: metrics\r\nConnection: close\r\n\r\n");
  return client.readAll();
}

// The value of one sample ("name" or "name{label=\"v\"}") in the text format.
inline std::optional<double> metricValue(const std::string& exposition, const std::string& sample) {
  std::size_t at = exposition.find("\n" + sample + " ");
  if (at == std::string::npos) return std::nullopt;
  return std::stod(exposition.substr(at + sample.size() + 2));
}

inline std::optional<double> scrape(std::uint16_t port, const std::string& sample) {
  return metricValue(metricsGet(port, "/metrics"), sample);
}

// Waits until a metric reaches `value`; the service updates it on its own time.
inline bool waitForMetric(std::uint16_t port, const std::string& sample, double value) {
  for (int i = 0; i < 100; ++i) {
    if (scrape(port, sample) == value) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Waits until a counter reaches at least `value`. A gauge that moves under
// load (open connections while clients come and go) may never be seen at an
// exact value, so a count of events says when a state was reached.
inline bool waitForCounterAtLeast(std::uint16_t port, const std::string& sample, double value,
                                  std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (scrape(port, sample).value_or(0) >= value) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}
