#include "ServiceOptions.h"

#include <charconv>
#include <stdexcept>

namespace quorvel::service {

namespace {
template <typename Number>
Number parseNumber(const std::string& option, const std::string& text, Number low, Number high) {
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < low ||
      value > high)
    throw std::invalid_argument(option + ": not a number from " + std::to_string(low) + " to " +
                                std::to_string(high) + ": " + text);
  return value;
}
}  // namespace

boost::asio::ip::tcp::endpoint parseListenAddress(const std::string& text) {
  std::size_t colon = text.rfind(':');
  if (colon == std::string::npos)
    throw std::invalid_argument("--listen: expected ADDR:PORT: " + text);
  std::string host = text.substr(0, colon);
  auto port = parseNumber<unsigned>("--listen", text.substr(colon + 1), 0, 65535);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  boost::system::error_code error;
  auto address = host.empty() ? boost::asio::ip::address(boost::asio::ip::address_v6::any())
                              : boost::asio::ip::make_address(host, error);
  if (error) throw std::invalid_argument("--listen: not an IP address: " + host);
  return {address, static_cast<unsigned short>(port)};
}

std::string serviceUsage() {
  return "Usage: quorvel-service [options]\n"
         "Answers GET /cgi-bin/brennix.cgi?u=sendudp=PORT by sending one UDP datagram to PORT\n"
         "of the address the request came from.\n\n"
         "  --listen ADDR:PORT         listen here; repeatable ([::1]:80, 0.0.0.0:80);\n"
         "                             default [::]:80 and 0.0.0.0:80\n"
         "  --trusted-proxy ADDR       believe X-Forwarded-For / Forwarded from ADDR; repeatable\n"
         "  --rate N                   datagrams per minute per address (default 10)\n"
         "  --burst N                  extra requests an address may make at once (default 5)\n"
         "  --max-connections N        open connections in all (default 1000)\n"
         "  --max-connections-per-address N   (default 32)\n"
         "  --max-header-bytes N       request head limit (default 8192)\n"
         "  --request-timeout MS       time to send a whole request (default 10000)\n"
         "  --idle-timeout MS          keep-alive wait for the next request (default 15000)\n"
         "  --help, --version\n";
}

ServiceOptions parseServiceOptions(int argc, char** argv) {
  ServiceOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(option + " needs a value");
      return argv[++i];
    };
    if (option == "--help" || option == "-h") {
      options.help = true;
    } else if (option == "--version") {
      options.version = true;
    } else if (option == "--listen") {
      options.listen.push_back(parseListenAddress(value()));
    } else if (option == "--trusted-proxy") {
      std::string text = value();
      boost::system::error_code error;
      auto address = boost::asio::ip::make_address(text, error);
      if (error) throw std::invalid_argument("--trusted-proxy: not an IP address: " + text);
      options.trustedProxies.push_back(address);
    } else if (option == "--rate") {
      options.ratePerMinute = parseNumber<unsigned>(option, value(), 1, 1000000000);
    } else if (option == "--burst") {
      options.burst = parseNumber<unsigned>(option, value(), 0, 1000000000);
    } else if (option == "--max-connections") {
      options.maxConnections = parseNumber<std::size_t>(option, value(), 1, 1000000);
    } else if (option == "--max-connections-per-address") {
      options.maxConnectionsPerAddress = parseNumber<std::size_t>(option, value(), 1, 1000000);
    } else if (option == "--max-header-bytes") {
      options.maxHeaderBytes = parseNumber<std::size_t>(option, value(), 256, 1 << 20);
    } else if (option == "--request-timeout") {
      options.requestTimeout =
          std::chrono::milliseconds(parseNumber<unsigned>(option, value(), 1, 3600000));
    } else if (option == "--idle-timeout") {
      options.idleTimeout =
          std::chrono::milliseconds(parseNumber<unsigned>(option, value(), 1, 3600000));
    } else {
      throw std::invalid_argument("unknown option: " + option);
    }
  }
  if (options.listen.empty()) {
    options.listen.push_back({boost::asio::ip::address_v6::any(), 80});
    options.listen.push_back({boost::asio::ip::address_v4::any(), 80});
  }
  return options;
}

}  // namespace quorvel::service
