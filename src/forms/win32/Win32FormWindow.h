// SPDX-License-Identifier: Apache-2.0
#pragma once
// The top-level window of a form: placed and sized exactly as designed,
// elements scaled by the measured text height, a client area that scrolls
// once it is smaller than the labels and buttons, elements anchored to the
// client's edges, and the focus kept on the element that had it.

#include <windows.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "forms/FormScaling.h"
#include "forms/WidgetPeers.h"

class TForm;
class Win32AppWindow;

class Win32FormWindow {
 public:
  Win32FormWindow(TForm& form, const FormDescription& design, Win32AppWindow& application,
                  std::optional<int> pixelsPerInch, int showCommand);
  ~Win32FormWindow();
  Win32FormWindow(const Win32FormWindow&) = delete;
  Win32FormWindow& operator=(const Win32FormWindow&) = delete;

  HWND Handle() const { return window_; }
  const ScaledForm& Scaled() const { return scaled_; }
  int PixelsPerInch() const { return pixelsPerInch_; }
  const ElementDescription& Element(const std::string& name) const;
  // The child window of an element, or null.
  HWND ElementWindow(const std::string& name) const;
  // The element's own font, or the window's.
  HFONT FontFor(const ElementDescription& element);

  // Makes a child window for an element at its scaled place. `command` runs
  // on the child's notifications (WM_COMMAND), with their code.
  HWND CreateChild(const ElementDescription& element, DWORD exStyle, const wchar_t* windowClass,
                   const std::wstring& text, DWORD style,
                   std::function<void(WORD code)> command = {});
  // A child changed its own size (a label fitted its text).
  void ChildResized();
  void ElementsCreated();
  void Show();

  // The form window a handle belongs to, or null.
  static Win32FormWindow* FromHandle(HWND window);
  // The height of "0" in a font, the way the scaling rule measures it.
  static int MeasureTextHeight(const FontDescription& font);
  static HFONT CreateFontFor(const FontDescription& font);
  static int ScreenPixelsPerInch();

 private:
  struct Child {
    HWND window;
    ElementDescription element;  // scaled; left and top are in content coordinates
    bool anchored;
    int rightMargin = 0, bottomMargin = 0;
  };
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void Relayout();
  void Scroll(int bar, WORD request);
  void ArrangeDrawingOrder();

  TForm& form_;
  Win32AppWindow& application_;
  int pixelsPerInch_;
  int showCommand_;
  ScaledForm scaled_;
  HWND window_ = nullptr;
  HFONT windowFont_ = nullptr;
  std::map<std::string, HFONT> ownFonts_;
  std::vector<Child> children_;
  std::map<int, std::function<void(WORD)>> commands_;
  int nextId_ = 100;  // clear of IDOK and IDCANCEL, which dialog keys send
  HWND firstFocus_ = nullptr;
  HWND savedFocus_ = nullptr;
  bool built_ = false;
  bool inLayout_ = false;
  POINT scroll_{0, 0};
};

class Win32FormPeer : public FormPeer {
 public:
  explicit Win32FormPeer(std::unique_ptr<Win32FormWindow> window) : window_(std::move(window)) {}
  void ElementsCreated() override { window_->ElementsCreated(); }
  void Show() override { window_->Show(); }
  // The window stays on screen until the program ends.
  void Close() override {}
  Win32FormWindow& Window() { return *window_; }

 private:
  std::unique_ptr<Win32FormWindow> window_;
};
