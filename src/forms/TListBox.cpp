// SPDX-License-Identifier: Apache-2.0
#include "forms/TListBox.h"

// Keeps the rows in items_ and, when a peer is attached, passes it each change after the rows are
// updated.
void TListBox::Clear() {
  items_.clear();
  if (peer_) peer_->ItemsReplaced(items_);
}

void TListBox::Add(const std::string& row) {
  items_.push_back(row.substr(0, row.find('\0')));
  if (peer_) peer_->ItemAdded(items_.back());
}

void TListBox::SetText(const std::string& text) {
  items_ = SplitLines(text);
  if (peer_) peer_->ItemsReplaced(items_);  // one redraw for the whole text
}

std::vector<std::string> TListBox::SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size() && text[at] != '\0') {
    // The explicit length 3 keeps the NUL in the search set.
    std::size_t end = text.find_first_of(std::string("\r\n\0", 3), at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end;
    // CR before LF makes "a\r\nb" two rows, while "a\n\rb" gives three, the middle one empty.
    if (at < text.size() && text[at] == '\r') ++at;
    if (at < text.size() && text[at] == '\n') ++at;
  }
  return lines;
}
