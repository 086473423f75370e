// SPDX-License-Identifier: Apache-2.0
#include <string>
#include <utility>

#include "net/EIdException.h"
#include "sys/CharsetDecoder.h"
#include "sys/CodePage.h"

namespace {

// Builds the message of a failed bind and, when the port's owner is known, adds a second line that
// names it. The program name is converted to the code page first, and the exception keeps the
// owner as data beside the text.
const char kCouldNotBind[] = "Could not bind socket. Address and port are already in use.";

// Messages are held in the system's code page; program names come in UTF-8.
std::string inCodePage(const std::string& utf8) {
  // A name that does not decode as UTF-8 is used as it came.
  std::u32string codePoints;
  if (!sys::decodeCharset("utf-8", utf8, codePoints)) return utf8;
  std::string text;
  for (char32_t codePoint : codePoints) text += sys::codePageCharFromUnicode(codePoint);
  return text;
}

std::string messageNaming(const std::optional<sys::PortOwner>& owner, std::uint16_t port) {
  if (!owner) return kCouldNotBind;
  // Without a program name the process number stands alone; otherwise it follows in brackets, as
  // in "name (process 42)".
  std::string holder = "process " + std::to_string(owner->processId);
  if (!owner->program.empty()) holder = inCodePage(owner->program) + " (" + holder + ")";
  return std::string(kCouldNotBind) + "\n" + holder + " holds UDP port " + std::to_string(port) +
         ", which the check needs free: stop that program for the check.";
}

}  // namespace

EIdCouldNotBindSocket::EIdCouldNotBindSocket(std::optional<sys::PortOwner> owner,
                                             std::uint16_t port)
    : EIdException(messageNaming(owner, port)), owner_(std::move(owner)) {}
