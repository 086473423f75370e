// SPDX-License-Identifier: Apache-2.0
#include "forms/win32/Win32Peers.h"

#include <algorithm>
#include <stdexcept>

#include "forms/TButton.h"
#include "forms/win32/Win32Backend.h"
#include "forms/win32/Win32FormWindow.h"
#include "forms/win32/Win32Text.h"

namespace {

// Backs labels, buttons and list boxes with child windows that the form window creates. Text goes
// from the model's 8-bit strings through toWide into the child, and a button's notifications come
// back as codes to the callback handed to CreateChild. The label brings its own window class,
// whose procedure finds its object through GWLP_USERDATA. Measuring and painting share the line
// splitting and the DrawText flags, so the fitted size matches what is drawn. Each destructor
// destroys the child window.
constexpr wchar_t kLabelClass[] = L"TLabel";

// A COLORREF keeps red in its lowest byte, the reverse of the input: 0xFF8000 becomes RGB(255,
// 128, 0), which is stored as 0x0080FF.
COLORREF toColorRef(std::uint32_t rgb) {
  return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// Runs for each label, but only the first one registers: a window class lasts beyond the window
// made from it, and registering the same name again would fail.
void registerLabelClass(WNDPROC proc) {
  WNDCLASSEXW existing{sizeof existing};
  if (::GetClassInfoExW(Win32Backend::Instance(), kLabelClass, &existing)) return;
  WNDCLASSEXW windowClass{sizeof windowClass};
  windowClass.lpfnWndProc = proc;
  windowClass.hInstance = Win32Backend::Instance();
  windowClass.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  windowClass.lpszClassName = kLabelClass;
  if (!::RegisterClassExW(&windowClass)) throw std::runtime_error("cannot register TLabel");
}

// Single line, because the text is split before drawing. DT_NOPREFIX keeps an ampersand as a
// character instead of underlining the next one.
constexpr UINT kLineFormat = DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX | DT_EXPANDTABS;

}  // namespace

// Returns at least one line: "" gives one empty line, and "A\r\n\r\nB" gives "A", "" and "B". A
// break at the very end adds an empty last line, so it counts towards the height.
std::vector<std::wstring> Win32LabelPeer::SplitLines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(L"\r\n", start);
    lines.push_back(text.substr(start, end == std::wstring::npos ? end : end - start));
    if (end == std::wstring::npos) return lines;
    start = end + 2;
  }
}

// Lines measuring 40 and 62 pixels wide with a tmHeight of 13 give 62 by 26. The height comes from
// the font alone, so empty lines take their full share.
SIZE Win32LabelPeer::MeasureText(HFONT font, const std::wstring& text) {
  HDC screen = ::GetDC(nullptr);
  HGDIOBJ previous = ::SelectObject(screen, font);
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(screen, &metrics);
  // The blank keeps an empty label one line high.
  auto lines = SplitLines(text.empty() ? std::wstring(L" ") : text);
  SIZE size{0, static_cast<LONG>(lines.size()) * metrics.tmHeight};
  for (const auto& line : lines) {
    RECT bounds{0, 0, 0, 0};
    ::DrawTextW(screen, line.c_str(), static_cast<int>(line.size()), &bounds,
                kLineFormat | DT_CALCRECT);
    size.cx = std::max(size.cx, bounds.right);
  }
  ::SelectObject(screen, previous);
  ::ReleaseDC(nullptr, screen);
  return size;
}

Win32LabelPeer::Win32LabelPeer(Win32FormWindow& form, const ElementDescription& element,
                               const std::string& caption)
    : form_(form),
      font_(form.FontFor(element)),
      color_(
          toColorRef(element.font ? element.font->color : form.Scaled().description.font.color)) {
  // The class must exist before CreateChild can make a window of it.
  registerLabelClass(Proc);
  // Messages sent while the window is being created reach Proc before the user data is set, so
  // Proc has to cope with a null object.
  window_ = form.CreateChild(element, 0, kLabelClass, L"", WS_VISIBLE);
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  // Sets the text and the fitted size together, which needs window_ and font_ in place.
  CaptionChanged(caption);
}

// Clears the pointer first: DestroyWindow sends further messages to Proc, which must no longer
// reach this object.
Win32LabelPeer::~Win32LabelPeer() {
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  ::DestroyWindow(window_);
}

void Win32LabelPeer::CaptionChanged(const std::string& caption) {
  std::wstring text = win32::toWide(caption);
  ::SetWindowTextW(window_, text.c_str());
  SIZE size = MeasureText(font_, text);
  ::SetWindowPos(window_, nullptr, 0, 0, size.cx, size.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ::InvalidateRect(window_, nullptr, FALSE);
  // Told last, so that the form sees the label's new size.
  form_.ChildResized();
}

void Win32LabelPeer::Paint() {
  PAINTSTRUCT paint;
  HDC dc = ::BeginPaint(window_, &paint);
  RECT client;
  ::GetClientRect(window_, &client);
  // Opaque: the window's colour first, so a label covers what lies below it.
  ::FillRect(dc, &client, ::GetSysColorBrush(COLOR_BTNFACE));
  HGDIOBJ previous = ::SelectObject(dc, font_);
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, color_);
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(dc, &metrics);
  int length = ::GetWindowTextLengthW(window_);
  // One character more than the text, since GetWindowTextW also writes a terminator; its return
  // value leaves that out and trims the string again.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextW(window_, text.data(), length + 1)));
  int top = 0;
  for (const auto& line : SplitLines(text)) {
    RECT bounds{0, top, client.right, top + metrics.tmHeight};
    ::DrawTextW(dc, line.c_str(), static_cast<int>(line.size()), &bounds, kLineFormat);
    top += metrics.tmHeight;
  }
  ::SelectObject(dc, previous);
  ::EndPaint(window_, &paint);
}

LRESULT CALLBACK Win32LabelPeer::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<Win32LabelPeer*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_PAINT:
      // With no object attached, DefWindowProcW handles the paint and validates the area, which
      // would otherwise keep asking for WM_PAINT.
      if (!self) break;
      self->Paint();
      return 0;
    case WM_ERASEBKGND:
      return 1;  // the paint fills the whole label
    case WM_GETFONT:
      return self ? reinterpret_cast<LRESULT>(self->font_) : 0;
    case WM_NCHITTEST:
      return HTTRANSPARENT;  // a label takes no mouse input; the window below does
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

Win32ButtonPeer::Win32ButtonPeer(Win32FormWindow& form, const ElementDescription& element,
                                 TButton& model) {
  // BS_NOTIFY is what makes the button send the focus codes. The callback captures this rather
  // than the handle, because window_ is assigned only after CreateChild returns. It holds the
  // model by reference, so the model must outlive the notifications.
  window_ = form.CreateChild(element, 0, L"BUTTON", win32::toWide(model.Caption),
                             WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | BS_NOTIFY,
                             [this, &model](WORD code) {
                               switch (code) {
                                 case BN_CLICKED:
                                   model.Click();
                                   break;
                                 // The focused button is the default one, so Enter clicks it.
                                 case BN_SETFOCUS:
                                   ::SendMessageW(window_, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
                                   break;
                                 case BN_KILLFOCUS:
                                   ::SendMessageW(window_, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
                                   break;
                               }
                             });
}

Win32ButtonPeer::~Win32ButtonPeer() { ::DestroyWindow(window_); }

Win32ListBoxPeer::Win32ListBoxPeer(Win32FormWindow& form, const ElementDescription& element) {
  // Sunken, unsorted, one selected row, no horizontal scrolling: a long row is cut off.
  window_ = form.CreateChild(
      element, WS_EX_CLIENTEDGE, L"LISTBOX", L"",
      WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | LBS_NOINTEGRALHEIGHT | LBS_HASSTRINGS | LBS_NOTIFY);
  // After the font, which sets a row height of its own.
  if (element.itemHeight > 0)
    ::SendMessageW(window_, LB_SETITEMHEIGHT, 0, MAKELPARAM(element.itemHeight, 0));
}

Win32ListBoxPeer::~Win32ListBoxPeer() { ::DestroyWindow(window_); }

// With LBS_HASSTRINGS the list box copies the string, so the temporary wide text need only last
// for the call.
void Win32ListBoxPeer::ItemAdded(const std::string& item) {
  ::SendMessageW(window_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(win32::toWide(item).c_str()));
}

void Win32ListBoxPeer::ItemsReplaced(const std::vector<std::string>& items) {
  // One redraw for the whole text.
  ::SendMessageW(window_, WM_SETREDRAW, FALSE, 0);
  ::SendMessageW(window_, LB_RESETCONTENT, 0, 0);
  // The list is unsorted, so rows keep the order of the vector.
  for (const auto& item : items) ItemAdded(item);
  ::SendMessageW(window_, WM_SETREDRAW, TRUE, 0);
  ::InvalidateRect(window_, nullptr, TRUE);
}
