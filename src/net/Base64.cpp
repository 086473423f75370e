// SPDX-License-Identifier: Apache-2.0
#include "net/Base64.h"

// Packs each three bytes into a 24-bit number and writes it as four 6-bit letters, filling a short
// last group with "=".
std::string base64Encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  encoded.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // The cast to unsigned char keeps a byte above 127 from spreading its sign into the higher
    // bits.
    unsigned value = unsigned{static_cast<unsigned char>(bytes[i])} << 16;
    if (i + 1 < bytes.size()) value |= unsigned{static_cast<unsigned char>(bytes[i + 1])} << 8;
    if (i + 2 < bytes.size()) value |= static_cast<unsigned char>(bytes[i + 2]);
    encoded += kAlphabet[(value >> 18) & 63];
    encoded += kAlphabet[(value >> 12) & 63];
    // A lone "M" ends as "TQ==", two bytes leave one "=".
    encoded += i + 1 < bytes.size() ? kAlphabet[(value >> 6) & 63] : '=';
    encoded += i + 2 < bytes.size() ? kAlphabet[value & 63] : '=';
  }
  return encoded;
}
