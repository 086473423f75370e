// SPDX-License-Identifier: Apache-2.0
// The real quorvel-service where a datagram could go to a public address:
// reflection attempts, and crowds from whole IPv6 sites. Each test runs in a
// network namespace this program makes for itself at start (the service's
// host, whose own address is 11.1.0.1), with a stand-in internet behind a
// veth pair: 8.0.0.0/8 and 2001:db8::/32 are local routes of a second
// namespace, so that to the service they are remote hosts, as real clients
// are. Nothing can leave the two; a test that finds itself elsewhere is
// skipped, never run.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/HaproxyProcess.h"
#include "support/MetricsScrape.h"
#include "support/RawClient.h"
#include "support/ServiceProcess.h"
#include "support/UdpSender.h"

namespace {

std::string gNamespaceProblem = "the namespace was not set up";
ino_t gOriginalNamespace = 0;
int gServiceSide = -1;   // the service's host: this process's namespace
int gInternetSide = -1;  // the stand-in internet's namespace

// The service's host and the stand-in internet, on either end of a veth pair.
constexpr const char* kServiceV4 = "11.1.0.1";
constexpr const char* kServiceV6 = "fd00:201::1";

ino_t netNamespaceInode() {
  struct stat info {};
  return ::stat("/proc/self/ns/net", &info) == 0 ? info.st_ino : 0;
}

// Runs a network tool (ip, tc) to its end; in the network namespace of
// process `inNamespaceOf` if given.
bool runTool(const char* name, const std::vector<std::string>& arguments, pid_t inNamespaceOf = 0) {
  std::string tool;
  for (const char* directory : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"})
    if (::access((std::string(directory) + name).c_str(), X_OK) == 0)
      tool = std::string(directory) + name;
  if (tool.empty()) return false;
  std::string namespacePath = "/proc/" + std::to_string(inNamespaceOf) + "/ns/net";
  pid_t pid = ::fork();
  if (pid == 0) {
    if (inNamespaceOf != 0) {
      int fd = ::open(namespacePath.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) ::_exit(126);
    }
    std::vector<char*> argv{tool.data()};
    std::vector<std::string> copies = arguments;
    for (auto& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(tool.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

bool runIp(const std::vector<std::string>& arguments, pid_t inNamespaceOf = 0) {
  return runTool("ip", arguments, inNamespaceOf);
}

// A network namespace of its own, held by a child process until this object
// ends or this process does.
class HeldNamespace {
 public:
  HeldNamespace() {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      char done = ::unshare(CLONE_NEWNET) == 0 ? 'y' : 'n';
      if (::write(ready[1], &done, 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char done = 'n';
    if (pid_ < 0 || ::read(ready[0], &done, 1) != 1) done = 'n';
    ::close(ready[0]);
    made_ = done == 'y';
  }
  ~HeldNamespace() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  HeldNamespace(const HeldNamespace&) = delete;
  HeldNamespace& operator=(const HeldNamespace&) = delete;
  bool made() const { return made_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool made_ = false;
};

// Whether `address` is a host of the stand-in internet.
bool onInternet(const std::string& address) {
  unsigned char bytes[16];
  if (::inet_pton(AF_INET, address.c_str(), bytes) == 1) return bytes[0] == 8;
  return ::inet_pton(AF_INET6, address.c_str(), bytes) == 1 && bytes[0] == 0x20 &&
         bytes[1] == 0x01 && bytes[2] == 0x0d && bytes[3] == 0xb8;
}

// While it lives, the sockets the calling thread makes are the stand-in
// internet's when `address` is one of its hosts, else the service host's.
class SideOf {
 public:
  explicit SideOf(const std::string& address) : entered_(onInternet(address)) {
    if (entered_ && ::setns(gInternetSide, CLONE_NEWNET) != 0)
      throw std::runtime_error("cannot enter the stand-in internet");
  }
  ~SideOf() {
    if (entered_) ::setns(gServiceSide, CLONE_NEWNET);
  }
  SideOf(const SideOf&) = delete;
  SideOf& operator=(const SideOf&) = delete;

 private:
  bool entered_;
};

// A TCP client on whichever side its source address lives.
RawClient clientFrom(const std::string& source, const std::string& destination, std::uint16_t port,
                     int receiveBuffer = 0) {
  SideOf side(source);
  return RawClient(source, destination, port, receiveBuffer);
}

// The stand-in internet, made at start and held while the tests run.
std::unique_ptr<HeldNamespace> gInternet;

bool makeInternet() {
  gInternet = std::make_unique<HeldNamespace>();
  if (!gInternet->made()) return false;
  pid_t far = gInternet->pid();
  const std::vector<std::vector<std::string>> here = {
      {"link", "add", "qi0", "type", "veth", "peer", "name", "qi1", "netns", std::to_string(far)},
      {"link", "set", "qi0", "up"},
      {"address", "add", "10.201.0.1/30", "dev", "qi0"},
      {"-6", "address", "add", std::string(kServiceV6) + "/64", "dev", "qi0", "nodad"},
      {"route", "add", "8.0.0.0/8", "via", "10.201.0.2"},
      {"-6", "route", "add", "2001:db8::/32", "via", "fd00:201::2"},
  };
  const std::vector<std::vector<std::string>> there = {
      {"link", "set", "lo", "up"},
      {"link", "set", "qi1", "up"},
      {"address", "add", "10.201.0.2/30", "dev", "qi1"},
      {"-6", "address", "add", "fd00:201::2/64", "dev", "qi1", "nodad"},
      {"route", "add", "local", "8.0.0.0/8", "dev", "lo"},
      {"-6", "route", "add", "local", "2001:db8::/32", "dev", "lo"},
      {"route", "add", "default", "via", "10.201.0.1"},
      {"-6", "route", "add", "default", "via", kServiceV6},
  };
  for (const auto& command : here)
    if (!runIp(command)) return false;
  for (const auto& command : there)
    if (!runIp(command, far)) return false;
  std::string farNamespace = "/proc/" + std::to_string(far) + "/ns/net";
  gInternetSide = ::open(farNamespace.c_str(), O_RDONLY | O_CLOEXEC);
  gServiceSide = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  return gInternetSide >= 0 && gServiceSide >= 0;
}

// A new network namespace for this process (before any thread starts): as
// root, or as a user with a user namespace of its own.
void enterTestNamespace() {
  gOriginalNamespace = netNamespaceInode();
  if (::unshare(CLONE_NEWNET) != 0) {
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
      gNamespaceProblem = "cannot make a network namespace here (needs root or user namespaces)";
      return;
    }
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  }
  if (!runIp({"link", "set", "lo", "up"}) ||
      !runIp({"address", "add", std::string(kServiceV4) + "/32", "dev", "lo"})) {
    gNamespaceProblem = "ip could not set up the namespace's loopback";
    return;
  }
  if (!makeInternet()) {
    gNamespaceProblem = "cannot put a stand-in internet behind a veth pair here (ip, veth)";
    return;
  }
  gNamespaceProblem.clear();
}

// Whether this process is in a namespace of its own whose only interfaces
// are its loopback and the way to the stand-in internet (and a test's slow
// uplink): where a datagram to 8.8.8.90 stays on this machine.
std::string namespaceProblem() {
  if (!gNamespaceProblem.empty()) return gNamespaceProblem;
  if (netNamespaceInode() == gOriginalNamespace) return "still in the machine's own namespace";
  struct if_nameindex* names = ::if_nameindex();
  if (!names) return "cannot list the interfaces";
  std::string others;
  for (struct if_nameindex* name = names; name->if_index != 0; ++name)
    if (std::string known = name->if_name; known != "lo" && known != "qi0" && known != "qv0")
      others += " " + known;
  ::if_freenameindex(names);
  return others.empty() ? "" : "interfaces of another network:" + others;
}

#define REQUIRE_TEST_NAMESPACE()                                                             \
  do {                                                                                       \
    if (std::string problem = namespaceProblem(); !problem.empty()) GTEST_SKIP() << problem; \
  } while (false)

// Receives datagrams on one address and port, as a host there would.
class UdpHost {
 public:
  UdpHost(const std::string& address, std::uint16_t port) {
    SideOf side(address);
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      v4->sin_port = htons(port);
      length = sizeof *v4;
    } else {
      ::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr);
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(port);
      length = sizeof *v6;
    }
    fd_ = ::socket(storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd_, SOL_IP, IP_FREEBIND, &on, sizeof on);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0)
      throw std::runtime_error("cannot receive on " + address);
  }
  ~UdpHost() { ::close(fd_); }
  UdpHost(const UdpHost&) = delete;
  UdpHost& operator=(const UdpHost&) = delete;
  // Datagrams that arrive within `timeoutMs` of each other.
  int count(int timeoutMs) {
    int n = 0;
    char buffer[2048];
    pollfd wait{fd_, POLLIN, 0};
    while (::poll(&wait, 1, timeoutMs) > 0 && ::recv(fd_, buffer, sizeof buffer, 0) >= 0) ++n;
    return n;
  }

 private:
  int fd_ = -1;
};

std::string datagramRequest(std::uint16_t udpPort, const std::string& extra = "",
                            bool close = true) {
  return "GET /cgi-bin/brennix.cgi?u=sendudp=" + std::to_string(udpPort) +
         " HTTP/1.1\r\nHost: x\r\n" + (close ? "Connection: close\r\n" : "") + extra + "\r\n";
}

std::string status(const std::string& reply) { return reply.substr(0, 12); }

TEST(ServiceReflection, TrailersThroughARealHaproxyNameNoTarget) {
  REQUIRE_TEST_NAMESPACE();
  if (HaproxyProcess::program().empty()) GTEST_SKIP() << "haproxy is not installed";
  struct Variant {
    const char* header;
    std::vector<std::string> options;
    std::string backendLines;
    std::string trailer;
  } variants[] = {
      {"X-Forwarded-For", {}, "  option forwardfor\n", "X-Forwarded-For: 8.8.8.90\r\n"},
      {"Forwarded",
       {"--forwarded-header", "Forwarded"},
       "  http-request add-header Forwarded for=%[src]\n",
       "Forwarded: for=8.8.8.90\r\n"},
  };
  for (const auto& variant : variants) {
    SCOPED_TRACE(variant.header);
    auto arguments =
        std::vector<std::string>{"--listen", "127.0.0.1:0", "--trusted-proxy", "127.0.0.1"};
    arguments.insert(arguments.end(), variant.options.begin(), variant.options.end());
    ServiceProcess service(arguments, {.loopbackIsInternet = false});
    // HAProxy 2.6 in HTTP mode, as a reverse proxy writing the header.
    HaproxyProcess haproxy(service.port(), "", "http", variant.backendLines, kServiceV4);
    struct Row {
      const char* name;
      std::string rest;  // after the head's own lines
      bool served;
    } rows[] = {
        {"plain", "\r\n", true},
        {"chunked, the header again as a trailer",
         "Transfer-Encoding: chunked\r\n\r\n0\r\n" + variant.trailer + "\r\n", false},
        {"a body", "Content-Length: 4\r\n\r\nbody", false},
    };
    for (const auto& row : rows) {
      SCOPED_TRACE(row.name);
      std::uint16_t udpPort = freeUdpPort();
      UdpHost client("8.8.8.7", udpPort), victim("8.8.8.90", udpPort);
      auto connection = clientFrom("8.8.8.7", kServiceV4, haproxy.port(sys::AddressFamily::IPv4));
      connection.send("GET /cgi-bin/brennix.cgi?u=sendudp=" + std::to_string(udpPort) +
                      " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + row.rest);
      std::string reply = connection.readAll();
      EXPECT_EQ(status(reply), row.served ? "HTTP/1.1 200" : "HTTP/1.1 400") << reply;
      EXPECT_EQ(client.count(row.served ? 2000 : 200), row.served ? 1 : 0);
      EXPECT_EQ(victim.count(0), 0);
    }
  }
}

TEST(ServiceReflection, ProxyHeadersOnlyFromTheNamedBalancersAndOnlyWellFormed) {
  REQUIRE_TEST_NAMESPACE();
  ServiceProcess service({"--listen-proxy", "127.0.0.1:0", "--proxy-from", "127.0.0.2"},
                         {.loopbackIsInternet = false});
  struct Row {
    const char* name;
    const char* peer;
    std::string header;
    bool served;
  } rows[] = {
      {"from the balancer", "127.0.0.2", "PROXY TCP4 8.8.8.91 127.0.0.1 5000 80\r\n", true},
      {"v2 from the balancer", "127.0.0.2",
       std::string("\r\n\r\n\0\r\nQUIT\n\x21\x11\0\x0C\x08\x08\x08\x5B\x7F\0\0\x01\x13\x88\0\x50",
                   28),
       true},
      {"from anyone else", "127.0.0.1", "PROXY TCP4 8.8.8.91 127.0.0.1 5000 80\r\n", false},
      {"v2 from anyone else", "127.0.0.3",
       std::string("\r\n\r\n\0\r\nQUIT\n\x21\x11\0\x0C\x08\x08\x08\x5B\x7F\0\0\x01\x13\x88\0\x50",
                   28),
       false},
      {"no destination or ports", "127.0.0.2", "PROXY TCP4 8.8.8.91\r\n", false},
      {"no ports", "127.0.0.2", "PROXY TCP4 8.8.8.91 127.0.0.1\r\n", false},
      {"one port", "127.0.0.2", "PROXY TCP4 8.8.8.91 127.0.0.1 5000\r\n", false},
      {"trailing junk", "127.0.0.2", "PROXY TCP4 8.8.8.91 127.0.0.1 5000 80 junk\r\n", false},
      {"a trailing space", "127.0.0.2", "PROXY TCP4 8.8.8.91 127.0.0.1 5000 80 \r\n", false},
      {"a NUL after the address", "127.0.0.2",
       std::string("PROXY TCP4 8.8.8.91\0 127.0.0.1 5000 80\r\n", 40), false},
      {"two spaces", "127.0.0.2", "PROXY TCP4 8.8.8.91  127.0.0.1 5000 80\r\n", false},
      {"a port with a leading zero", "127.0.0.2", "PROXY TCP4 8.8.8.91 127.0.0.1 05000 80\r\n",
       false},
      {"a port too large", "127.0.0.2", "PROXY TCP4 8.8.8.91 127.0.0.1 5000 65536\r\n", false},
      {"a destination of another family", "127.0.0.2", "PROXY TCP4 8.8.8.91 ::1 5000 80\r\n",
       false},
      {"lower-case family", "127.0.0.2", "PROXY tcp4 8.8.8.91 127.0.0.1 5000 80\r\n", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::uint16_t udpPort = freeUdpPort();
    UdpHost named("8.8.8.91", udpPort);
    RawClient connection(row.peer, service.port());
    connection.send(row.header + datagramRequest(udpPort));
    std::string reply = connection.readAll();
    EXPECT_EQ(status(reply), row.served ? "HTTP/1.1 200" : "") << reply;
    EXPECT_TRUE(connection.closedByPeer());
    EXPECT_EQ(named.count(row.served ? 2000 : 200), row.served ? 1 : 0);
  }
}

TEST(ServiceReflection, TheHostsOwnAddressesAndSpecialPeersAreNeverTargets) {
  REQUIRE_TEST_NAMESPACE();
  ServiceProcess service(
      {"--listen", "127.0.0.1:0", "--listen", "11.1.0.1:0", "--trusted-proxy", "127.0.0.1"},
      {.loopbackIsInternet = false});
  struct Row {
    const char* name;
    const char* peer;
    const char* serviceAddress;
    std::size_t listen;
    std::string header;
    const char* target;  // where a datagram would go
    const char* status;
  } rows[] = {
      {"a local reverse proxy that is not trusted", "127.0.0.9", "127.0.0.1", 0, "", "127.0.0.9",
       "HTTP/1.1 403"},
      {"the host's own address, from a trusted proxy", "127.0.0.1", "127.0.0.1", 0,
       "X-Forwarded-For: 11.1.0.1\r\n", "11.1.0.1", "HTTP/1.1 400"},
      {"the host itself as the peer", "11.1.0.1", "11.1.0.1", 1, "", "11.1.0.1", "HTTP/1.1 403"},
      {"a public peer", "8.8.8.7", "11.1.0.1", 1, "", "8.8.8.7", "HTTP/1.1 200"},
      {"a public client of a trusted proxy", "127.0.0.1", "127.0.0.1", 0,
       "X-Forwarded-For: 8.8.8.8\r\n", "8.8.8.8", "HTTP/1.1 200"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::uint16_t udpPort = freeUdpPort();
    UdpHost target(row.target, udpPort);
    auto connection = clientFrom(row.peer, row.serviceAddress, service.port(row.listen));
    connection.send(datagramRequest(udpPort, row.header));
    std::string reply = connection.readAll();
    EXPECT_EQ(status(reply), row.status) << reply;
    bool sent = std::string(row.status) == "HTTP/1.1 200";
    EXPECT_EQ(target.count(sent ? 2000 : 200), sent ? 1 : 0);
  }
  // A balancer naming the host is refused the same way.
  ServiceProcess balanced({"--listen-proxy", "127.0.0.1:0", "--proxy-from", "127.0.0.1"},
                          {.loopbackIsInternet = false});
  std::uint16_t udpPort = freeUdpPort();
  UdpHost host("11.1.0.1", udpPort);
  RawClient connection("127.0.0.1", balanced.port());
  connection.send("PROXY TCP4 11.1.0.1 127.0.0.1 5000 80\r\n" + datagramRequest(udpPort));
  EXPECT_EQ(status(connection.readAll()), "HTTP/1.1 400");
  EXPECT_EQ(host.count(200), 0);
}

// Networks the kernel delivers to the service's host by its local routing
// table while they sit on no interface: an AnyIP block on loopback (as a
// transparent proxy sets up), and the subnet-router anycast address of a
// prefix the host routes for. Undone at the end.
class DeliveredHere {
 public:
  static constexpr const char* kAnyIp = "10.99.0.0/24";
  static constexpr const char* kRoutedPrefix = "fd00:99::1/64";

  DeliveredHere() {
    working_ = writeForwarding("1") && runIp({"route", "add", "local", kAnyIp, "dev", "lo"}) &&
               runIp({"-6", "address", "add", kRoutedPrefix, "dev", "qi0", "nodad"});
  }
  ~DeliveredHere() {
    runIp({"-6", "address", "del", kRoutedPrefix, "dev", "qi0"});
    runIp({"route", "del", "local", kAnyIp, "dev", "lo"});
    writeForwarding("0");
  }
  DeliveredHere(const DeliveredHere&) = delete;
  DeliveredHere& operator=(const DeliveredHere&) = delete;
  bool working() const { return working_; }

 private:
  // A router joins the subnet-router anycast address of each of its prefixes.
  static bool writeForwarding(const char* value) {
    std::ofstream setting("/proc/sys/net/ipv6/conf/all/forwarding");
    setting << value;
    setting.flush();
    return static_cast<bool>(setting);
  }
  bool working_ = false;
};

TEST(ServiceReflection, NetworksTheLocalTableDeliversHereAreNeverTargets) {
  REQUIRE_TEST_NAMESPACE();
  DeliveredHere delivered;
  if (!delivered.working()) GTEST_SKIP() << "cannot add local routes or forward here";
  // The operator allows those networks (a test lab, say): only their being
  // this host's own keeps a datagram from them.
  ServiceProcess service({"--listen", "127.0.0.1:0", "--listen", std::string(kServiceV4) + ":0",
                          "--trusted-proxy", "127.0.0.1", "--allow-network", "10.99.0.0/16",
                          "--allow-network", "fd00:99::/48", "--allow-network", "2001:db8::/32"},
                         {.loopbackIsInternet = false});
  struct Row {
    const char* name;
    const char* peer;
    std::size_t listen;
    std::string header;
    const char* target;
    const char* status;
  } rows[] = {
      {"an AnyIP address as the peer", "10.99.0.7", 1, "", "10.99.0.7", "HTTP/1.1 403"},
      {"an AnyIP address from a trusted proxy", "127.0.0.1", 0, "X-Forwarded-For: 10.99.0.200\r\n",
       "10.99.0.200", "HTTP/1.1 400"},
      {"the subnet-router anycast address from a trusted proxy", "127.0.0.1", 0,
       "X-Forwarded-For: fd00:99::\r\n", "fd00:99::", "HTTP/1.1 400"},
      {"a remote client", "8.8.8.7", 1, "", "8.8.8.7", "HTTP/1.1 200"},
      {"a remote IPv6 client of a trusted proxy", "127.0.0.1", 0,
       "X-Forwarded-For: 2001:db8:5::7\r\n", "2001:db8:5::7", "HTTP/1.1 200"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::uint16_t udpPort = freeUdpPort();
    UdpHost target(row.target, udpPort);
    auto connection =
        clientFrom(row.peer, row.listen == 0 ? "127.0.0.1" : kServiceV4, service.port(row.listen));
    connection.send(datagramRequest(udpPort, row.header));
    std::string reply = connection.readAll();
    EXPECT_EQ(status(reply), row.status) << reply;
    bool sent = std::string(row.status) == "HTTP/1.1 200";
    EXPECT_EQ(target.count(sent ? 2000 : 200), sent ? 1 : 0);
    if (!sent) {
      EXPECT_TRUE(service.waitForLogLine(std::string("this host's own address ") + row.target))
          << "refused for another reason";
    }
  }
}

TEST(ServiceReflection, OnePeerCannotFlushTheRateTable) {
  REQUIRE_TEST_NAMESPACE();
  // A trusted proxy names a hundred new clients, then the victim, over and
  // over against a table of a hundred: each round would push the victim's
  // bucket out and give it a full one.
  ServiceProcess service(
      {"--listen", "127.0.0.1:0", "--trusted-proxy", "127.0.0.1", "--rate-table-size", "100"},
      {.loopbackIsInternet = false});
  std::uint16_t udpPort = freeUdpPort();
  UdpHost victim("8.8.8.90", udpPort);
  auto started = std::chrono::steady_clock::now();
  const int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    std::string batch;
    for (int i = 0; i < 100; ++i)
      batch += datagramRequest(
          udpPort,
          "X-Forwarded-For: 8.1." + std::to_string(round) + "." + std::to_string(i + 1) + "\r\n",
          false);
    batch += datagramRequest(udpPort, "X-Forwarded-For: 8.8.8.90\r\n", false);
    RawClient connection(sys::AddressFamily::IPv4, service.port());
    connection.send(batch);
    ASSERT_EQ(countReplies(connection.readReplies(101, 5000)), 101) << round;
  }
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Six at once and one every six seconds, as for any client.
  int allowed = 6 + static_cast<int>(seconds / 6) + 1;
  int got = victim.count(500);
  EXPECT_LE(got, allowed) << "in " << seconds << " s";
  EXPECT_GE(got, 6);
}

// Connections from many addresses, kept open: each sends `bytes` and reads
// nothing; one closed by the service is opened again, until stopped.
class Crowd {
 public:
  Crowd(std::vector<std::string> sources, std::size_t perSource, std::string destination,
        std::uint16_t port, std::string bytes, int receiveBuffer)
      : sources_(std::move(sources)),
        perSource_(perSource),
        destination_(std::move(destination)),
        port_(port),
        bytes_(std::move(bytes)),
        receiveBuffer_(receiveBuffer) {
    fill();
    thread_ = std::thread([this] {
      while (running_) {
        fill();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~Crowd() {
    running_ = false;
    thread_.join();
  }
  long opened() const { return opened_; }

 private:
  void fill() {
    connections_.resize(sources_.size() * perSource_);
    for (std::size_t i = 0; i < connections_.size(); ++i) {
      auto& connection = connections_[i];
      if (connection && !connection->hungUp()) continue;
      try {
        SideOf side(sources_[i % sources_.size()]);
        connection = std::make_unique<RawClient>(sources_[i % sources_.size()], destination_, port_,
                                                 receiveBuffer_);
        connection->sendWithoutWaiting(bytes_);
        ++opened_;
      } catch (const std::exception&) {
        connection.reset();
      }
    }
  }

  std::vector<std::string> sources_;
  std::size_t perSource_;
  std::string destination_;
  std::uint16_t port_;
  std::string bytes_;
  int receiveBuffer_;
  std::vector<std::unique_ptr<RawClient>> connections_;
  std::atomic<bool> running_{true};
  std::atomic<long> opened_{0};
  std::thread thread_;
};

TEST(ServiceFairness, UnreadRepliesFromOneIpv6SiteLockNobodyOut) {
  REQUIRE_TEST_NAMESPACE();
  // Forty addresses of one /59, each with 25 connections that pipeline 400
  // requests behind a 1 KB window and never read: all 1000 slots, and more
  // replies than the kernel buffers of both ends hold. With the site caps,
  // and without them (eviction and the unsent-bytes cap alone).
  std::vector<std::string> site;
  for (int i = 0; i < 40; ++i) {
    char address[64];
    std::snprintf(address, sizeof address, "2001:db8:0:%x::%x", 0x20 + i % 32, i + 1);
    site.push_back(address);
  }
  std::string pipeline;
  for (int i = 0; i < 400; ++i) pipeline += "GET /x HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Variant {
    const char* name;
    std::vector<std::string> options;
  } variants[] = {
      {"site caps", {}},
      {"no site caps",
       {"--max-connections-per-56", "1000", "--max-connections-per-48", "1000",
        "--max-connections-per-address", "1000", "--max-connections-per-network", "1000"}},
  };
  for (const auto& variant : variants) {
    SCOPED_TRACE(variant.name);
    // A reply not taken holds its connection for a minute.
    auto arguments =
        std::vector<std::string>{"--listen",        std::string(kServiceV4) + ":0",
                                 "--listen",        "[" + std::string(kServiceV6) + "]:0",
                                 "--write-timeout", "60000"};
    arguments.insert(arguments.end(), variant.options.begin(), variant.options.end());
    ServiceProcess service(arguments, {.loopbackIsInternet = false});
    Crowd crowd(site, 25, kServiceV6, service.port(1), pipeline, 1024);
    // Until the service has seen the whole crowd: admitted or refused.
    for (int wait = 0; wait < 200; ++wait) {
      std::string metrics = metricsGet(service.metricsPort(), "/metrics");
      if (metricValue(metrics, "quorvel_connections_accepted_total").value_or(0) +
              metricValue(metrics, "quorvel_connections_refused_total").value_or(0) >=
          1000)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    int served = 0;
    const int kTries = 100;
    for (int i = 0; i < kTries; ++i) {
      try {
        auto client = clientFrom("8.8.8.7", kServiceV4, service.port());
        client.send("GET /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        served += status(client.readAll(3000)) == "HTTP/1.1 404";
      } catch (const std::exception&) {
      }
    }
    EXPECT_GE(served, 99) << crowd.opened() << " crowd connections opened";
  }
}

// The way to the internet as slow as an old modem: a veth pair to a
// namespace of its own, shaped to 8 kbit/s with a queue far longer than a
// socket's send buffer, and 9.9.9.0/24 behind it. Datagrams to there wait
// in the queue, charged to the socket that sent them, until it is full.
class SlowUplink {
 public:
  static constexpr const char* kNetwork = "9.9.9.0/24";

  SlowUplink() {
    const std::string peer = std::to_string(far_.pid());
    working_ =
        far_.made() &&
        runIp({"link", "add", "qv0", "type", "veth", "peer", "name", "qv1", "netns", peer}) &&
        runIp({"link", "set", "qv1", "up"}, far_.pid()) && runIp({"link", "set", "qv0", "up"}) &&
        runIp({"address", "add", "10.200.0.1/30", "dev", "qv0"}) &&
        // No neighbour discovery: the far end need not answer it.
        runIp({"neigh", "replace", "10.200.0.2", "lladdr", "02:00:00:00:00:02", "dev", "qv0", "nud",
               "permanent"}) &&
        runIp({"route", "add", kNetwork, "via", "10.200.0.2", "dev", "qv0"}) &&
        runTool("tc", {"qdisc", "add", "dev", "qv0", "root", "tbf", "rate", "8kbit", "burst",
                       "1600", "limit", "10000000"});
  }
  ~SlowUplink() { runIp({"link", "del", "qv0"}); }
  SlowUplink(const SlowUplink&) = delete;
  SlowUplink& operator=(const SlowUplink&) = delete;
  bool working() const { return working_; }

 private:
  HeldNamespace far_;
  bool working_ = false;
};

TEST(ServiceEgress, HealthAndOtherClientsAreAnsweredWhileTheUplinkIsFull) {
  REQUIRE_TEST_NAMESPACE();
  SlowUplink uplink;
  if (!uplink.working()) GTEST_SKIP() << "cannot make a shaped veth here (ip, tc, veth, tbf)";
  // A trusted proxy on loopback names clients behind the slow link. One
  // sending socket, whose buffer a few hundred datagrams fill.
  ServiceProcess service(
      {"--listen", "127.0.0.1:0", "--listen", std::string(kServiceV4) + ":0", "--trusted-proxy",
       "127.0.0.1", "--rate", "1000000000", "--burst", "1000000000", "--udp-sockets", "1"},
      {.loopbackIsInternet = false});
  std::atomic<bool> flooding{true};
  std::atomic<long> answered{0};
  std::thread flood([&] {
    std::string batch;
    for (int i = 0; i < 100; ++i)
      batch += datagramRequest(9, "X-Forwarded-For: 9.9.9." + std::to_string(1 + i % 200) + "\r\n",
                               false);
    while (flooding) {
      try {
        RawClient client(sys::AddressFamily::IPv4, service.port());
        client.send(batch);
        answered += countReplies(client.readReplies(100, 3000));
      } catch (const std::exception&) {
      }
    }
  });
  // The socket's send buffer is full once a send would have to wait; the
  // service answers that request 503 instead of waiting.
  bool full = service.waitForLogLine("503 send failed", 20000);
  int healthy = 0;
  const int kProbes = 6;
  for (int i = 0; i < kProbes; ++i)
    healthy += status(metricsGet(service.metricsPort(), "/healthz")) == "HTTP/1.1 200";
  // A client of a quick network is answered at once too: its datagram
  // shares the full socket, so it may be refused for now (503) like the others.
  std::uint16_t udpPort = freeUdpPort();
  UdpHost client("8.8.8.7", udpPort);
  std::string reply;
  try {
    auto connection = clientFrom("8.8.8.7", kServiceV4, service.port(1));
    connection.send(datagramRequest(udpPort));
    reply = connection.readAll();
  } catch (const std::exception& e) {
    reply = e.what();
  }
  flooding = false;
  flood.join();
  EXPECT_EQ(healthy, kProbes) << answered << " flood requests answered";
  bool sent = status(reply) == "HTTP/1.1 200";
  EXPECT_TRUE(sent || status(reply) == "HTTP/1.1 503") << reply;
  EXPECT_EQ(client.count(sent ? 2000 : 200), sent ? 1 : 0);
  EXPECT_TRUE(full) << "no send was refused for a full buffer";
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no namespace; running them does.
  if (!::testing::GTEST_FLAG(list_tests)) enterTestNamespace();
  return RUN_ALL_TESTS();
}
