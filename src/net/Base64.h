// SPDX-License-Identifier: Apache-2.0
#pragma once
// Base64 encoding (RFC 4648, with padding).

#include <string>
#include <string_view>

std::string base64Encode(std::string_view bytes);
