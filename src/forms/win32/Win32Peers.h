// SPDX-License-Identifier: Apache-2.0
#pragma once
// The windows behind labels, buttons and lists.

#include <windows.h>

#include <string>
#include <vector>

#include "forms/WidgetPeers.h"

class TButton;
class Win32FormWindow;

// A label of its own window class: opaque, fitted to its text, lines broken
// at CR LF only, an empty text measured as one blank.
class Win32LabelPeer : public LabelPeer {
 public:
  Win32LabelPeer(Win32FormWindow& form, const ElementDescription& element,
                 const std::string& caption);
  ~Win32LabelPeer() override;
  void CaptionChanged(const std::string& caption) override;
  HWND Handle() const { return window_; }

  // The size a text takes in a font: its widest line by its lines' height.
  static SIZE MeasureText(HFONT font, const std::wstring& text);
  static std::vector<std::wstring> SplitLines(const std::wstring& text);

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void Paint();

  Win32FormWindow& form_;
  HFONT font_;
  COLORREF color_;
  HWND window_;
};

class Win32ButtonPeer : public ButtonPeer {
 public:
  Win32ButtonPeer(Win32FormWindow& form, const ElementDescription& element, TButton& model);
  ~Win32ButtonPeer() override;
  HWND Handle() const { return window_; }

 private:
  HWND window_ = nullptr;
};

class Win32ListBoxPeer : public ListBoxPeer {
 public:
  Win32ListBoxPeer(Win32FormWindow& form, const ElementDescription& element);
  ~Win32ListBoxPeer() override;
  void ItemsReplaced(const std::vector<std::string>& items) override;
  void ItemAdded(const std::string& item) override;
  HWND Handle() const { return window_; }

 private:
  HWND window_;
};
