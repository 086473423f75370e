// SPDX-License-Identifier: Apache-2.0
// Windows lists each socket's owning process in its extended UDP and TCP
// tables; the process's image gives the program's name.
#include "sys/PortOwner.h"

#include <vector>

#include "sys/win32/Winsock.h"
// After the socket headers, which it needs.
#include <iphlpapi.h>

namespace sys {

namespace {

// Finds which other process holds a local TCP or UDP port and names its program. portOwner
// searches the IPv4 table through ownerIn, turns to the IPv6 table only if that gave 0, and hands
// the process id to programOf. That one takes the file name from the end of the process's image
// path and converts it to UTF-8. Sockets of the calling process are skipped, so it is never
// reported as the owner.
std::string utf8Of(const wchar_t* text, int length) {
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    ::WideCharToMultiByte(CP_UTF8, 0, text, length, utf8.data(), size, nullptr, nullptr);
  return utf8;
}

// An empty name means that the process could not be opened or queried; portOwner still returns its
// id.
std::string programOf(DWORD processId) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  if (!process) return {};
  wchar_t path[MAX_PATH * 4];
  DWORD length = static_cast<DWORD>(sizeof path / sizeof path[0]);
  std::string name;
  if (::QueryFullProcessImageNameW(process, 0, path, &length)) {
    // Walks back to just past the last separator: for C:\Tools\app.exe, start stops at 9 and
    // app.exe remains.
    DWORD start = length;
    while (start > 0 && path[start - 1] != L'\\' && path[start - 1] != L'/') --start;
    name = utf8Of(path + start, static_cast<int>(length - start));
  }
  ::CloseHandle(process);
  return name;
}

// The owner of `port` in one family's table, or 0.
template <class Table, class Row>
DWORD ownerIn(ULONG family, bool tcp, std::uint16_t port) {
  std::vector<unsigned char> buffer(16 * 1024);
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = static_cast<DWORD>(buffer.size());
    DWORD status =
        tcp ? ::GetExtendedTcpTable(buffer.data(), &size, FALSE, family,
                                    TCP_TABLE_OWNER_PID_LISTENER, 0)
            : ::GetExtendedUdpTable(buffer.data(), &size, FALSE, family, UDP_TABLE_OWNER_PID, 0);
    if (status == ERROR_INSUFFICIENT_BUFFER) {
      // The failed call has put the needed length in size; the extra 1024 bytes leave room for
      // sockets opened before the next attempt.
      buffer.resize(size + 1024);
      continue;
    }
    if (status != NO_ERROR) return 0;
    const auto* table = reinterpret_cast<const Table*>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const Row& row = table->table[i];
      // The port sits in network byte order in the low 16 bits of dwLocalPort, hence the narrowing
      // before the swap.
      if (::ntohs(static_cast<u_short>(row.dwLocalPort)) == port &&
          row.dwOwningPid != ::GetCurrentProcessId())
        return row.dwOwningPid;
    }
    return 0;
  }
  return 0;
}

}  // namespace

std::optional<PortOwner> portOwner(Transport transport, std::uint16_t port) {
  bool tcp = transport == Transport::Tcp;
  DWORD owner = tcp ? ownerIn<MIB_TCPTABLE_OWNER_PID, MIB_TCPROW_OWNER_PID>(AF_INET, true, port)
                    : ownerIn<MIB_UDPTABLE_OWNER_PID, MIB_UDPROW_OWNER_PID>(AF_INET, false, port);
  if (owner == 0)
    owner = tcp ? ownerIn<MIB_TCP6TABLE_OWNER_PID, MIB_TCP6ROW_OWNER_PID>(AF_INET6, true, port)
                : ownerIn<MIB_UDP6TABLE_OWNER_PID, MIB_UDP6ROW_OWNER_PID>(AF_INET6, false, port);
  if (owner == 0) return std::nullopt;
  return PortOwner{owner, programOf(owner)};
}

}  // namespace sys
