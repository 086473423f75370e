// SPDX-License-Identifier: Apache-2.0
#include "net/HttpReply.h"

#include <charconv>

#include "net/AsciiText.h"

// Looks up headers by name without letter case, either the first value or all values as one list,
// and takes the status code out of a status line.
const std::string* HttpReply::header(std::string_view name) const {
  for (const auto& h : headers)
    if (equalsIgnoreCase(h.name, name)) return &h.value;
  return nullptr;
}

// Values are split at every comma and empty items dropped: "a, ,b" followed by a second line "c"
// gives a, b, c.
std::vector<std::string> HttpReply::headerList(std::string_view name) const {
  std::vector<std::string> items;
  for (const auto& h : headers) {
    if (!equalsIgnoreCase(h.name, name)) continue;
    std::string_view rest = h.value;
    for (;;) {
      std::size_t comma = rest.find(',');
      std::string_view item = trimBlanks(rest.substr(0, comma));
      if (!item.empty()) items.emplace_back(item);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return items;
}

// "HTTP/1.1 200.5 OK" gives 200.
int statusCodeFromStatusLine(std::string_view statusLine) {
  std::size_t blank = statusLine.find(' ');
  if (blank == std::string_view::npos) return -1;
  std::string_view rest = statusLine.substr(blank + 1);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  rest = rest.substr(0, rest.find(' '));
  rest = rest.substr(0, rest.find('.'));
  // std::from_chars does not accept a plus sign, so it is removed first.
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return -1;
  int code = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), code, 10);
  // Digits followed by anything else, such as "20x", or a number too large for int give -1.
  if (error != std::errc{} || end != rest.data() + rest.size()) return -1;
  return code;
}
