// SPDX-License-Identifier: Apache-2.0
#pragma once
// A list of rows, unsorted: rows are appended whole, or all of them replaced
// by a multi-line text.

#include <memory>
#include <string>
#include <vector>

#include "forms/TObject.h"
#include "forms/WidgetPeers.h"

class TListBox : public TObject {
 public:
  explicit TListBox(std::string name) : Name(std::move(name)) {}
  const std::string Name;

  const std::vector<std::string>& Items() const { return items_; }
  void Clear();
  // Appends one row; line breaks stay in it, and it ends at its first NUL.
  void Add(const std::string& row);
  // One row per line: CR LF, a lone CR and a lone LF each end a row, a break
  // at the very end adds no empty row, and a NUL ends the text.
  void SetText(const std::string& text);

  static std::vector<std::string> SplitLines(const std::string& text);
  void AttachPeer(std::unique_ptr<ListBoxPeer> peer) { peer_ = std::move(peer); }

 private:
  std::vector<std::string> items_;
  std::unique_ptr<ListBoxPeer> peer_;
};
