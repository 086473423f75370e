// SPDX-License-Identifier: Apache-2.0
// Linux lists its sockets in /proc/net/{udp,udp6,tcp,tcp6} with their local
// port and inode; a process's descriptors in /proc/PID/fd link to
// "socket:[INODE]".
#include "sys/PortOwner.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace sys {

namespace {

// Finds which other process holds a local port, going from port to socket inode to process. The
// IPv4 and IPv6 tables for the transport are first reduced to a shared set of inodes, then the
// descriptors of each numbered folder in /proc are compared with that set. The first match ends
// the search, and its program name is looked up last. An empty result can also mean that the
// owner's descriptors could not be read.
constexpr unsigned kTcpListen = 0x0A;

// The inodes of the sockets bound to `port` in one of the tables.
void socketInodes(const char* table, std::uint16_t port, bool listeningOnly,
                  std::set<std::string>& inodes) {
  // A table that cannot be opened adds nothing, because the first getline fails and so does the
  // loop's.
  std::ifstream file(table);
  std::string line;
  std::getline(file, line);  // column names
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode))
      continue;
    std::size_t colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    // The port is the hexadecimal part after the last colon: "0100007F:0035" gives 0x35, so it
    // matches port 53.
    if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) != port) continue;
    // Accepted connections share the listener's local port, so without this test they would count
    // as well.
    if (listeningOnly && std::strtoul(state.c_str(), nullptr, 16) != kTcpListen) continue;
    if (inode != "0") inodes.insert(inode);
  }
}

std::string programOf(const std::string& pid) {
  char path[4096];
  ssize_t length = ::readlink(("/proc/" + pid + "/exe").c_str(), path, sizeof path - 1);
  // readlink writes no terminator, so the string is built from the returned length. If the link is
  // unreadable, the name comes from comm.
  if (length > 0) {
    std::string exe(path, static_cast<std::size_t>(length));
    return exe.substr(exe.find_last_of('/') + 1);
  }
  std::ifstream comm("/proc/" + pid + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace

std::optional<PortOwner> portOwner(Transport transport, std::uint16_t port) {
  std::set<std::string> inodes;
  bool tcp = transport == Transport::Tcp;
  socketInodes(tcp ? "/proc/net/tcp" : "/proc/net/udp", port, tcp, inodes);
  socketInodes(tcp ? "/proc/net/tcp6" : "/proc/net/udp6", port, tcp, inodes);
  if (inodes.empty()) return std::nullopt;
  DIR* processes = ::opendir("/proc");
  if (!processes) return std::nullopt;
  std::optional<PortOwner> found;
  // This process may hold the port for one family while the other failed.
  const std::string self = std::to_string(::getpid());
  while (dirent* process = ::readdir(processes)) {
    std::string pid = process->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    std::string folder = "/proc/" + pid + "/fd";
    DIR* descriptors = ::opendir(folder.c_str());
    if (!descriptors) continue;  // gone, or another user's
    while (dirent* descriptor = ::readdir(descriptors)) {
      char target[64];
      ssize_t length =
          ::readlinkat(::dirfd(descriptors), descriptor->d_name, target, sizeof target);
      // The prefix has 8 characters and the closing bracket one more: "socket:[12345]" has length
      // 14, and 14 - 9 leaves the 5 digits.
      if (length <= 8 || std::string(target, 8) != "socket:[") continue;
      std::string inode(target + 8, static_cast<std::size_t>(length) - 9);
      if (inodes.count(inode)) {
        found = PortOwner{static_cast<std::uint32_t>(std::stoul(pid)), programOf(pid)};
        break;
      }
    }
    ::closedir(descriptors);
    if (found) break;
  }
  ::closedir(processes);
  return found;
}

}  // namespace sys
