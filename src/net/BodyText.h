// SPDX-License-Identifier: Apache-2.0
#pragma once
// Turns a reply body into text in the system's 8-bit code page.

#include <string>
#include <string_view>

// Decodes by the "charset" parameter of `contentType` (ISO-8859-1 for a text
// media type that names none); a character the code page lacks becomes "?".
// No charset, or one the system cannot convert, keeps every byte as it is.
std::string bodyToCodePageText(std::string_view body, std::string_view contentType);

// The charset parameter of a Content-Type value, lower-cased, or empty.
std::string charsetOf(std::string_view contentType);
