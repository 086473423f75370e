// SPDX-License-Identifier: Apache-2.0
#include "ServiceOptions.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>

namespace quorvel::service {

namespace {
// Turns the command line into a ServiceOptions, or throws std::invalid_argument at the first fault
// found. The loop in parseServiceOptions takes options from left to right and hands values to
// small parsers for numbers, networks or addresses. Rules that tie options together wait until the
// loop is over, since options may come in any order; the default listeners are filled in last. A
// number must fill the whole text and lie within both bounds: with 1 to 256, "16" passes while "",
// "16x", "-1" and "300" are refused.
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

// Replaces the parser's own std::invalid_argument with one that names the option and repeats the
// text. Other exceptions pass through unchanged.
IpNetwork parseNetworkOption(const std::string& option, const std::string& text) {
  try {
    return parseIpNetwork(text);
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument(option + ": not an IP network (ADDR/PREFIX): " + text);
  }
}
}  // namespace

boost::asio::ip::tcp::endpoint parseListenAddress(const std::string& text) {
  // The last colon parts host from port, because an IPv6 host has colons of its own: "[::1]:80"
  // gives "[::1]" and "80". A bare "::1" is cut into ":" and "1", and then fails as an address.
  std::size_t colon = text.rfind(':');
  if (colon == std::string::npos)
    throw std::invalid_argument("--listen: expected ADDR:PORT: " + text);
  std::string host = text.substr(0, colon);
  // Port 0 is allowed here; binding to it lets the system choose a free port. The upper bound of
  // 65535 makes the cast to unsigned short below lossless, and a text ending in a colon fails as
  // an empty number.
  auto port = parseNumber<unsigned>("--listen", text.substr(colon + 1), 0, 65535);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  boost::system::error_code error;
  // An empty host, as in ":80", means the IPv6 wildcard and skips make_address, leaving error
  // clear. The overload with an error_code does not throw on a bad address, so the message below
  // can be worded for the user.
  auto address = host.empty() ? boost::asio::ip::address(boost::asio::ip::address_v6::any())
                              : boost::asio::ip::make_address(host, error);
  if (error) throw std::invalid_argument("--listen: not an IP address: " + host);
  return {address, static_cast<unsigned short>(port)};
}

// The whole text is tried as an address first, and as address and port only if that fails. So
// "::1" is an address on the default port, and an IPv6 address with a port needs brackets:
// "2001:db8::1:3479" is read as one address, "[2001:db8::1]:3479" as an address and port 3479.
boost::asio::ip::udp::endpoint parseStunAddress(const std::string& text) {
  std::string host = text;
  // Only a text that also ends in a bracket is stripped: "[::1]" becomes "::1", while "[::1]:3479"
  // stays whole and goes on to parseListenAddress.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  boost::system::error_code error;
  auto address = boost::asio::ip::make_address(host, error);
  if (!error) return {address, kStunPort};
  try {
    auto endpoint = parseListenAddress(text);
    return {endpoint.address(), endpoint.port()};
  } catch (const std::invalid_argument&) {
    // parseListenAddress words its errors for --listen, so they are replaced by one that names
    // this option and both forms.
    throw std::invalid_argument("--stun-listen: expected ADDR or ADDR:PORT: " + text);
  }
}

// The defaults and ranges in this text are typed by hand, not taken from ServiceOptions or from
// the bounds in parseServiceOptions. Whoever changes one there must change it here too: the
// 1048576 for --max-header-bytes, for instance, is the parser's 1 << 20.
std::string serviceUsage() {
  return "Usage: quorvel-service [options]\n"
         "Answers GET /cgi-bin/brennix.cgi?u=sendudp=PORT by sending one UDP datagram to PORT\n"
         "of the address the request came from, and ?u=connecttcp=PORT by one TCP connection\n"
         "attempt to it (3 s at most), answering accepted, refused or timed out; both count\n"
         "against the same rate limit.\n\n"
         "  --listen ADDR:PORT         listen here; repeatable ([::1]:80, 0.0.0.0:80);\n"
         "                             default [::]:80 and 0.0.0.0:80 (a port below 1024\n"
         "                             needs root or CAP_NET_BIND_SERVICE), but none when\n"
         "                             only --listen-proxy is given\n"
         "  --listen-proxy ADDR:PORT   listen here for a load balancer that starts each\n"
         "                             connection with a PROXY protocol header (v1 or v2)\n"
         "  --proxy-from CIDR[,CIDR...]  the balancers that may connect to --listen-proxy\n"
         "                             (required with it); a connection from any other\n"
         "                             address is closed unread; repeatable\n"
         "  --metrics-listen ADDR:PORT|none   GET /healthz and /metrics (default 127.0.0.1:9814);\n"
         "                             repeatable: 0.0.0.0:9814 takes IPv4 only and\n"
         "                             [::]:9814 IPv6 only, so give both for both;\n"
         "                             16 connections at most in all, 1 s each\n"
         "  --stun-listen ADDR[:PORT]  answer STUN Binding requests (RFC 8489) over UDP\n"
         "                             here (port 3478 by default); repeatable; off when\n"
         "                             not given. Answers go only to the request's source\n"
         "                             address and count against its rate (below)\n"
         "  --stun-other ADDR          this host's second address, for the NAT behaviour\n"
         "                             tests of RFC 5780: the --stun-listen addresses of\n"
         "                             its family (specific ones, not [::] or 0.0.0.0)\n"
         "                             also listen on the next port, and STUN listens on\n"
         "                             ADDR at both ports; one per address family\n"
         "  --stun-answers-per-datagram N\n"
         "                             STUN answers that spend as much of a client's rate\n"
         "                             as one datagram of a check (default 8)\n"
         "  --trusted-proxy ADDR       believe the forwarding header from ADDR; repeatable\n"
         "  --forwarded-header NAME    the header the proxy writes: X-Forwarded-For (default)\n"
         "                             or Forwarded; its last value in the header block counts\n"
         "  --allow-network CIDR       addresses here may get a datagram although they are\n"
         "                             not global unicast (a lab; loopback for tests);\n"
         "                             repeatable; --allow-forwarded-network is the old name.\n"
         "                             Groups, broadcast and the host's own addresses other\n"
         "                             than loopback never get one\n"
         "  --rate N                   datagrams per minute per client (default 10)\n"
         "  --burst N                  extra requests a client may make at once (default 5)\n"
         "  --range-ports N            ports a client may check as one range (default 16),\n"
         "                             stated at ?u=limits; each port is a request of its\n"
         "                             own, held to the rate limit\n"
         "  --rate-table-size N        clients the rate limit remembers (default 100000); the\n"
         "                             clients of one network (IPv4 --ipv4-prefix, IPv6 /48)\n"
         "                             may push out other clients' entries only at a pace\n"
         "                             that lets no entry go before it would refill\n"
         "  --max-connections N        open connections in all (default 1000); the soft\n"
         "                             open-file limit is raised to hold them, and the\n"
         "                             service exits 1 when the hard limit is too low\n"
         "  --max-connections-per-address N\n"
         "                             open connections per client address (default 32)\n"
         "  --max-connections-per-network N\n"
         "                             open connections per IPv4 /24 or IPv6 /64\n"
         "                             (default 64)\n"
         "  --max-connections-per-56 N\n"
         "                             open connections per IPv6 /56 (default 128)\n"
         "  --max-connections-per-48 N\n"
         "                             open connections per IPv6 /48 (default 256)\n"
         "  --ipv4-prefix N            bits that name one IPv4 client network (default 24)\n"
         "  --ipv6-prefix N            bits that name one IPv6 client, for the caps and\n"
         "                             the rate limit (default 64)\n"
         "  --max-header-bytes N       request head limit, 256 to 1048576 (default 8192)\n"
         "  --max-requests-per-connection N\n"
         "                             answers on one connection before it is closed\n"
         "                             (default 1000)\n"
         "  --max-unsent-bytes N       reply bytes a client may leave unread before it is\n"
         "                             cut off (default 8192)\n"
         "  --udp-sockets N            UDP sockets per address family, opened at start;\n"
         "                             each client's datagrams leave from them in turn, so\n"
         "                             from a new source port each time (default 16)\n"
         "  --first-request-timeout MS\n"
         "                             time from connecting to a whole first request\n"
         "                             (default 5000)\n"
         "  --request-timeout MS       time to send a whole request (default 10000)\n"
         "  --idle-timeout MS          keep-alive wait for the next request (default 15000)\n"
         "  --write-timeout MS         time for the client to take a reply (default 5000)\n"
         "  --help                     print this text and exit\n"
         "  --version                  print the version and exit\n"
         "\n"
         "Signals: SIGTERM and SIGINT stop it: it stops accepting, answers the requests\n"
         "under way (for 5 s at most; a connection that has sent nothing gets 1 s),\n"
         "logs its final counts, and the log's last line is \"stopping\".\n"
         "SIGHUP is logged and otherwise ignored: there is no file to reload or reopen,\n"
         "the log is stderr.\n";
}

// Starts from the defaults in ServiceOptions and overwrites or extends them. A single-valued
// option given twice keeps the last value, while repeatable ones add to a list. --help and
// --version only set a flag: parsing goes on, so a later mistake still throws.
ServiceOptions parseServiceOptions(int argc, char** argv) {
  ServiceOptions options;
  bool metricsListenGiven = false;
  bool metricsOff = false;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    // Fetches the option's value and moves i past it, so it must be called exactly once for an
    // option that takes one. The next argument is taken whatever it looks like: in "--listen
    // --help" the text "--help" becomes the address and is refused.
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
    } else if (option == "--stun-listen") {
      options.stunListen.push_back(parseStunAddress(value()));
    } else if (option == "--stun-other") {
      std::string text = value();
      boost::system::error_code error;
      auto address = boost::asio::ip::make_address(text, error);
      if (error) throw std::invalid_argument("--stun-other: not an IP address: " + text);
      options.stunOther.push_back(unmapped(address));
    } else if (option == "--stun-answers-per-datagram") {
      options.stunAnswersPerDatagram = parseNumber<unsigned>(option, value(), 1, 1000);
    } else if (option == "--listen-proxy") {
      options.listenProxy.push_back(parseListenAddress(value()));
    } else if (option == "--metrics-listen") {
      // The first one given replaces the default; each further one adds a
      // listener (0.0.0.0 takes IPv4 only, [::] IPv6 only).
      std::string text = value();
      if (!metricsListenGiven) options.metricsListen.clear();
      // "none" is only noted here, because an address may come before or after it; the check after
      // the loop refuses the mix in either order. On its own it leaves the list empty, as the
      // default has just been cleared.
      if (text == "none")
        metricsOff = true;
      else
        options.metricsListen.push_back(parseListenAddress(text));
      metricsListenGiven = true;
    } else if (option == "--trusted-proxy") {
      std::string text = value();
      boost::system::error_code error;
      auto address = boost::asio::ip::make_address(text, error);
      if (error) throw std::invalid_argument("--trusted-proxy: not an IP address: " + text);
      // Peers are compared unmapped, so a mapped address here must be too.
      options.trustedProxies.push_back(unmapped(address));
    } else if (option == "--forwarded-header") {
      std::string text = value();
      std::string lower;
      // std::tolower is undefined for negative values other than EOF, and char may be signed, so
      // each byte goes through unsigned char first. HTTP header names ignore case, so the
      // comparison does too.
      for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower == "x-forwarded-for")
        options.forwardingHeader = ForwardingHeader::xForwardedFor;
      else if (lower == "forwarded")
        options.forwardingHeader = ForwardingHeader::forwarded;
      else
        throw std::invalid_argument(option + ": X-Forwarded-For or Forwarded: " + text);
    } else if (option == "--allow-network" || option == "--allow-forwarded-network") {
      options.allowedNetworks.push_back(parseNetworkOption(option, value()));
    } else if (option == "--proxy-from") {
      std::string text = value();
      for (std::size_t start = 0;;) {
        std::size_t comma = text.find(',', start);
        options.proxyFrom.push_back(parseNetworkOption(option, text.substr(start, comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else if (option == "--max-connections-per-56") {
      // The type is spelled out at these calls because the bounds are int literals, and Number
      // would otherwise be deduced as int.
      options.maxConnectionsPer56 = parseNumber<std::size_t>(option, value(), 1, 1000000);
    } else if (option == "--max-connections-per-48") {
      options.maxConnectionsPer48 = parseNumber<std::size_t>(option, value(), 1, 1000000);
    } else if (option == "--max-unsent-bytes") {
      options.maxUnsentBytes = parseNumber<std::size_t>(option, value(), 256, 1 << 20);
    } else if (option == "--udp-sockets") {
      options.udpSocketsPerFamily = parseNumber<std::size_t>(option, value(), 1, 256);
    } else if (option == "--rate-table-size") {
      options.rateTableSize = parseNumber<std::size_t>(option, value(), 1, 100000000);
    } else if (option == "--max-connections-per-network") {
      options.maxConnectionsPerNetwork = parseNumber<std::size_t>(option, value(), 1, 1000000);
    } else if (option == "--ipv4-prefix") {
      // Prefix lengths stop at the address width, 32 bits here and 128 for IPv6; at those values
      // each address is a network of its own.
      options.ipv4Prefix = parseNumber<unsigned>(option, value(), 8, 32);
    } else if (option == "--ipv6-prefix") {
      options.ipv6Prefix = parseNumber<unsigned>(option, value(), 16, 128);
    } else if (option == "--max-requests-per-connection") {
      options.maxRequestsPerConnection = parseNumber<std::size_t>(option, value(), 1, 1000000);
    } else if (option == "--first-request-timeout") {
      // Timeouts are whole milliseconds from 1 to 3600000, which is one hour; 0 is refused rather
      // than taken as no limit.
      options.firstRequestTimeout =
          std::chrono::milliseconds(parseNumber<unsigned>(option, value(), 1, 3600000));
    } else if (option == "--write-timeout") {
      options.writeTimeout =
          std::chrono::milliseconds(parseNumber<unsigned>(option, value(), 1, 3600000));
    } else if (option == "--rate") {
      // The field is a double but the option is read as a whole number, so "0.5" is refused. The
      // rate must be at least 1, while the burst below may be 0.
      options.ratePerMinute = parseNumber<unsigned>(option, value(), 1, 1000000000);
    } else if (option == "--burst") {
      options.burst = parseNumber<unsigned>(option, value(), 0, 1000000000);
    } else if (option == "--range-ports") {
      options.rangePorts = parseNumber<unsigned>(option, value(), 1, 65535);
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
  // The first use cleared the default, so anything in the list now was given by the user beside
  // "none".
  if (metricsOff && !options.metricsListen.empty())
    throw std::invalid_argument("--metrics-listen none: no other --metrics-listen with it");
  // The two options are accepted only together. Without a list of balancers, isProxySource()
  // matches no peer, so a proxy listener would have nobody to accept; the reverse check below
  // catches a list that no listener would use.
  if (!options.listenProxy.empty() && options.proxyFrom.empty())
    throw std::invalid_argument(
        "--listen-proxy needs --proxy-from CIDR: the balancers that may send PROXY headers");
  if (options.listenProxy.empty() && !options.proxyFrom.empty())
    throw std::invalid_argument("--proxy-from applies to --listen-proxy, which is not given");
  for (const auto& other : options.stunOther) {
    auto sameFamily = [&other](const boost::asio::ip::address& address) {
      return address.is_v6() == other.is_v6();
    };
    // The count includes other itself, so 1 is normal: one IPv4 and one IPv6 address pass, while
    // two IPv4 addresses give 2 and are refused.
    if (std::count_if(options.stunOther.begin(), options.stunOther.end(), sameFamily) > 1)
      throw std::invalid_argument("--stun-other: one address per address family");
    bool listened = false;
    // Each address of this family also listens on the next port, which sets the bounds: 65535 has
    // no next port, and port 0 leaves the choice to the system, so the next one is unknown here. A
    // listen address equal to other would leave one address where the tests need two.
    for (const auto& endpoint : options.stunListen) {
      if (!sameFamily(endpoint.address())) continue;
      listened = true;
      // The answers name the address and port they leave from.
      if (endpoint.address().is_unspecified() || endpoint.port() == 0 || endpoint.port() == 65535 ||
          endpoint.address() == other)
        throw std::invalid_argument(
            "--stun-other " + other.to_string() +
            ": the --stun-listen addresses of its family must be specific addresses other than "
            "it, with a port from 1 to 65534: " +
            endpoint.address().to_string());
    }
    // The second address takes its ports from the --stun-listen entries of its family, so without
    // one there is nothing for it to listen on.
    if (!listened)
      throw std::invalid_argument("--stun-other " + other.to_string() +
                                  ": no --stun-listen address of its family");
  }
  // Filled in here and not as a member default, because push_back in the loop would add to such a
  // default instead of replacing it, and because a service with only --listen-proxy must get no
  // ordinary listener.
  if (options.listen.empty() && options.listenProxy.empty()) {
    options.listen.push_back({boost::asio::ip::address_v6::any(), 80});
    options.listen.push_back({boost::asio::ip::address_v4::any(), 80});
  }
  return options;
}

}  // namespace quorvel::service
