// SPDX-License-Identifier: Apache-2.0
#include "diagnose/SsdpSearch.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "sys/Resolver.h"
#include "sys/UdpSocket.h"
#include "sys/Wakeup.h"

namespace diagnose {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kSsdpPort = 1900;
const char* const kDeviceTypes[] = {"urn:schemas-upnp-org:device:InternetGatewayDevice:1",
                                    "urn:schemas-upnp-org:device:InternetGatewayDevice:2"};
// A second round for a search or an answer lost on the way.
constexpr std::chrono::milliseconds kResendAfter{500};
// The longest single wait, and so roughly how late a cutoff set from another thread is noticed.
constexpr std::chrono::milliseconds kSlice{20};

std::string searchRequest(const char* deviceType) {
  return std::string(
             "M-SEARCH * HTTP/1.1\r\n"
             "HOST: 239.255.255.250:1900\r\n"
             "MAN: \"ssdp:discover\"\r\n"
             "MX: 1\r\n"
             "ST: ") +
         deviceType + "\r\n\r\n";
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char from the network may hold.
std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The headers of a "200 OK" answer; nothing for anything else (another
// host's M-SEARCH or NOTIFY).
std::optional<SsdpAnswer> parseAnswer(const std::string& datagram) {
  // A datagram shorter than 12 characters gives a shorter substr and simply fails the comparison.
  if (lowered(datagram.substr(0, 12)) != "http/1.1 200") return std::nullopt;
  SsdpAnswer answer;
  std::size_t start = datagram.find("\r\n");
  // At the top of each round `start` is at the line break before the next header, so the status
  // line is skipped. It becomes npos after a last line without a break, which ends the loop.
  while (start != std::string::npos && start + 2 < datagram.size()) {
    start += 2;
    std::size_t end = datagram.find("\r\n", start);
    std::string line = datagram.substr(start, end == std::string::npos ? end : end - start);
    // Advance before the colon test: the `continue` for a line without a colon would otherwise
    // read the same line forever.
    start = end;
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = lowered(line.substr(0, colon));
    std::size_t valueStart = line.find_first_not_of(" \t", colon + 1);
    std::string value = valueStart == std::string::npos ? "" : line.substr(valueStart);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    if (name == "location")
      answer.location = value;
    else if (name == "usn")
      answer.uniqueServiceName = value;
  }
  // Without a location there is nothing to tell answers apart by or to compare with the gateway,
  // so the answer is dropped.
  if (answer.location.empty()) return std::nullopt;
  return answer;
}

}  // namespace

std::string hostOfUrl(const std::string& url) {
  std::size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  std::size_t end = url.find_first_of(":/", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Sends both searches to each target, then collects answers until the gateway's own arrives or
// time runs out. A socket that cannot be opened or bound returns at once with `error` set; running
// out of time is no error, and the answers may then be empty.
SsdpSearchResult searchInternetGatewayDevices(const std::string& gateway,
                                              std::chrono::milliseconds limit,
                                              const SearchCutoff& cutoff) {
  SsdpSearchResult result;
  const auto deadline = Clock::now() + limit;
  sys::UdpSocket socket;
  sys::Wakeup wakeup;
  if ((result.error = socket.open(sys::AddressFamily::IPv4)) != sys::kNoError) return result;
  if ((result.error = socket.bindAny(0)) != sys::kNoError) return result;
  std::vector<sys::Endpoint> targets{{sys::IpAddress::ipv4(239, 255, 255, 250), kSsdpPort}};
  if (sys::IpAddress address;
      !gateway.empty() && sys::resolveIpv4(gateway, address) == sys::kNoError)
    targets.push_back({address, kSsdpPort});
  auto send = [&] {
    for (const auto& target : targets)
      for (const char* type : kDeviceTypes) {
        std::string request = searchRequest(type);
        // A send that fails (no multicast route) leaves the other way.
        socket.sendTo(request.data(), request.size(), target);
      }
  };
  send();
  auto resendAt = Clock::now() + kResendAfter;
  std::array<char, 2048> buffer{};
  for (auto now = Clock::now(); now < std::min(deadline, cutoff.end()); now = Clock::now()) {
    if (now >= resendAt) {
      send();
      // Only one resend: no later `now` reaches the maximum time point.
      resendAt = Clock::time_point::max();
    }
    // In slices, so that a cutoff set meanwhile is seen.
    auto wakeAt = std::min({deadline, resendAt, cutoff.end(), now + kSlice});
    // Rounded up, since 0.4 ms cut down to 0 would make the loop spin without waiting until
    // `wakeAt`.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now);
    auto waited = socket.waitReadable(static_cast<int>(left.count()), wakeup);
    if (waited == sys::WaitResult::TimedOut) continue;
    if (waited != sys::WaitResult::Readable) break;
    std::size_t received = 0;
    sys::Endpoint sender;
    if (socket.receiveFrom(buffer.data(), buffer.size(), received, sender, true) != sys::kNoError)
      continue;
    auto answer = parseAnswer(std::string(buffer.data(), received));
    if (!answer) continue;
    // One device may answer several times: two device types, up to two targets and two rounds make
    // up to eight requests.
    bool known =
        std::any_of(result.answers.begin(), result.answers.end(),
                    [&](const SsdpAnswer& seen) { return seen.location == answer->location; });
    if (!known) result.answers.push_back(*answer);
    // This compares text, so the early end needs `gateway` written just as the host in the
    // device's URL.
    if (!gateway.empty() && hostOfUrl(answer->location) == gateway) break;
  }
  return result;
}

}  // namespace diagnose
