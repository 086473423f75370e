// SPDX-License-Identifier: Apache-2.0
#include "diagnose/RequestProblem.h"

#include "sys/CodePage.h"
#include "sys/SocketErrorText.h"

namespace diagnose {

// Picks the most specific reason available. An answered check gives an empty string, a result
// without a recorded failure gives its status line, and other failures give their own text. Socket
// failures combine the number with its words, minus one closing full stop.
std::string describeRequestProblem(const check::CheckResult& result) {
  if (result.serviceAnswered()) return "";
  if (!result.failure) return sys::codePageToUtf8(result.statusLine);
  const check::RequestFailure& failure = *result.failure;
  if (failure.kind != check::FailureKind::Socket) return sys::codePageToUtf8(failure.text);
  std::string text = "Socket Error # " + std::to_string(failure.socketError);
  std::string words(sys::socketErrorText(failure.socketError));
  if (!words.empty() && words.back() == '.') words.pop_back();
  return words.empty() ? text : text + ": " + words;
}

}  // namespace diagnose
