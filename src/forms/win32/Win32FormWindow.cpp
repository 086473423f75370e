// SPDX-License-Identifier: Apache-2.0
#include "forms/win32/Win32FormWindow.h"

#include <algorithm>
#include <stdexcept>

#include "forms/Application.h"
#include "forms/TForm.h"
#include "forms/win32/Win32AppWindow.h"
#include "forms/win32/Win32Backend.h"
#include "forms/win32/Win32Text.h"

namespace {

// Creates and runs the native window of a form: it scales the design, creates the child controls,
// lays them out, scrolls them and routes their notifications to handlers. The order of calls
// matters: the constructor makes the window, CreateChild adds each element, ElementsCreated fixes
// the stacking and the anchor margins and allows layout, and Show comes after that. Resizing,
// scrolling and a child's change of size all end in Relayout, which derives positions from the
// unscrolled descriptions and the shared scroll offset. Proc finds the object through the window's
// user data and hands messages to Handle.
void registerFormClass(const std::wstring& name, WNDPROC proc) {
  WNDCLASSEXW existing{sizeof existing};
  // A second form of the same name uses the class already registered, together with the procedure
  // set then.
  if (::GetClassInfoExW(Win32Backend::Instance(), name.c_str(), &existing)) return;
  WNDCLASSEXW windowClass{sizeof windowClass};
  windowClass.style = CS_DBLCLKS;
  windowClass.lpfnWndProc = proc;
  windowClass.hInstance = Win32Backend::Instance();
  windowClass.hIcon = ::LoadIconW(Win32Backend::Instance(), L"MAINICON");
  windowClass.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  // A system colour given as a class brush must be passed as its index plus one.
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = name.c_str();
  if (!::RegisterClassExW(&windowClass)) throw std::runtime_error("cannot register a form class");
}

// A scroll bar's step for its arrows.
constexpr int kScrollLine = 8;

}  // namespace

int Win32FormWindow::ScreenPixelsPerInch() {
  HDC screen = ::GetDC(nullptr);
  int pixelsPerInch = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  return pixelsPerInch;
}

// The caller owns the returned font and must delete it. A negative height asks for the height of
// the characters, a positive one for that of the whole cell.
HFONT Win32FormWindow::CreateFontFor(const FontDescription& font) {
  return ::CreateFontW(font.height, 0, 0, 0, font.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, win32::toWide(font.name).c_str());
}

// Measures the digit 0 in the given font on the screen's device context. The previous font is
// selected again before the new one is deleted, because a font must not be deleted while it is
// selected.
int Win32FormWindow::MeasureTextHeight(const FontDescription& font) {
  HDC screen = ::GetDC(nullptr);
  HFONT measured = CreateFontFor(font);
  HGDIOBJ previous = ::SelectObject(screen, measured);
  SIZE size{};
  ::GetTextExtentPoint32W(screen, L"0", 1, &size);
  ::SelectObject(screen, previous);
  ::DeleteObject(measured);
  ::ReleaseDC(nullptr, screen);
  return size.cy;
}

Win32FormWindow::Win32FormWindow(TForm& form, const FormDescription& design,
                                 Win32AppWindow& application, std::optional<int> pixelsPerInch,
                                 int showCommand)
    : form_(form),
      application_(application),
      pixelsPerInch_(pixelsPerInch.value_or(ScreenPixelsPerInch())),
      showCommand_(showCommand) {
  // Scaling comes first, since the window font is made from the scaled description.
  // MeasureTextHeight is passed in so that scaling can work with real text heights.
  scaled_ = scaleForm(design, pixelsPerInch_, MeasureTextHeight);
  windowFont_ = CreateFontFor(scaled_.description.font);
  // A design named Main gets the window class TMain.
  std::wstring className = win32::toWide("T" + design.name);
  registerFormClass(className, Proc);
  DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_CLIPCHILDREN;
  if (design.minimizeButton) style |= WS_MINIMIZEBOX;
  if (design.maximizeButton) style |= WS_MAXIMIZEBOX;
  // The window's own place and outer size are never scaled. Owned by the
  // application window, it gets no taskbar button of its own.
  window_ = ::CreateWindowExW(0, className.c_str(), win32::toWide(design.caption).c_str(), style,
                              design.left, design.top, design.width, design.height,
                              application.Handle(), nullptr, Win32Backend::Instance(), this);
  if (!window_) throw std::runtime_error("cannot create the window " + design.name);
  // The program icon in the caption and the task switcher, not only as the class's.
  // The large one at the image's own 40 x 40 pixels.
  auto icon = [](int size) {
    // LR_SHARED leaves the icon with the system, so the destructor does not free it.
    return reinterpret_cast<LPARAM>(
        ::LoadImageW(Win32Backend::Instance(), L"MAINICON", IMAGE_ICON, size, size, LR_SHARED));
  };
  // Without the icon resource no message is sent, and the window stays with its class's icon.
  if (LPARAM large = icon(0)) {
    ::SendMessageW(window_, WM_SETICON, ICON_BIG, large);
    ::SendMessageW(window_, WM_SETICON, ICON_SMALL, icon(::GetSystemMetrics(SM_CXSMICON)));
  }
}

// The user data is cleared before the window goes, so Proc gives the messages of destruction to
// default handling instead of this object. Destroying the window destroys its child controls too;
// the fonts are deleted only after that, when no control uses them any more.
Win32FormWindow::~Win32FormWindow() {
  built_ = false;
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  ::DestroyWindow(window_);
  ::DeleteObject(windowFont_);
  for (auto& [name, font] : ownFonts_) ::DeleteObject(font);
}

// The window procedure tells a form window from others, and only then is the user data read as a
// Win32FormWindow. The result is null for a null handle, a foreign window or a form whose
// destructor has cleared the user data.
Win32FormWindow* Win32FormWindow::FromHandle(HWND window) {
  if (!window || ::GetWindowLongPtrW(window, GWLP_WNDPROC) != reinterpret_cast<LONG_PTR>(Proc))
    return nullptr;
  return reinterpret_cast<Win32FormWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

// Returns the scaled description, not the design's. The reference points into this object, so it
// must not outlive it; an unknown name throws.
const ElementDescription& Win32FormWindow::Element(const std::string& name) const {
  for (const auto& element : scaled_.description.elements)
    if (element.name == name) return element;
  throw std::logic_error("no element " + name);
}

// Finds controls already made by CreateChild; any other name gives null, where Element would
// throw.
HWND Win32FormWindow::ElementWindow(const std::string& name) const {
  for (const auto& child : children_)
    if (child.element.name == name) return child.window;
  return nullptr;
}

HFONT Win32FormWindow::FontFor(const ElementDescription& element) {
  if (!element.font) return windowFont_;
  // The first request inserts a null entry, which is then filled; later requests get the same
  // font. The map owns these fonts until the destructor.
  HFONT& font = ownFonts_[element.name];
  if (!font) font = CreateFontFor(*element.font);
  return font;
}

// Creates one control and records what layout, focus and notifications need later. The element's
// position stays unscrolled in the record; only the window is shifted, so left 100 with a scroll
// of 30 is placed at 70.
HWND Win32FormWindow::CreateChild(const ElementDescription& element, DWORD exStyle,
                                  const wchar_t* windowClass, const std::wstring& text, DWORD style,
                                  std::function<void(WORD)> command) {
  // For a child window the menu argument carries this number, and WM_COMMAND returns it in its low
  // word, where Handle looks it up in commands_.
  int id = nextId_++;
  HWND child = ::CreateWindowExW(
      exStyle, windowClass, text.c_str(), style | WS_CHILD | WS_CLIPSIBLINGS,
      element.left - scroll_.x, element.top - scroll_.y, element.width, element.height, window_,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), Win32Backend::Instance(), nullptr);
  if (!child) throw std::runtime_error("cannot create the element " + element.name);
  ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(FontFor(element)), FALSE);
  // An element counts as anchored when it is tied to the right or bottom edge; its margins are set
  // in ElementsCreated.
  children_.push_back({child, element, element.anchors.right || element.anchors.bottom});
  if (command) commands_[id] = std::move(command);
  // The element with tab order 0 gets the focus when the form first opens.
  if (element.tabOrder == 0) firstFocus_ = child;
  return child;
}

void Win32FormWindow::ArrangeDrawingOrder() {
  // Elements that take the focus lie on top, in tab order, which Tab follows;
  // below them the labels, each drawn over the ones created before it.
  std::vector<const Child*> focusable, labels;
  for (const auto& child : children_)
    (child.element.tabOrder >= 0 ? focusable : labels).push_back(&child);
  // The stable sort keeps elements with equal tab order in the order they were created.
  std::stable_sort(focusable.begin(), focusable.end(), [](const Child* a, const Child* b) {
    return a->element.tabOrder < b->element.tabOrder;
  });
  std::vector<HWND> topToBottom;
  for (const Child* child : focusable) topToBottom.push_back(child->window);
  // Walked backwards: labels created as A, B, C are stacked C, B, A from the top.
  for (auto it = labels.rbegin(); it != labels.rend(); ++it) topToBottom.push_back((*it)->window);
  HWND above = HWND_TOP;
  // Each window is inserted directly below the one before, which builds the whole stack from the
  // top down.
  for (HWND window : topToBottom) {
    ::SetWindowPos(window, above, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    above = window;
  }
}

void Win32FormWindow::ElementsCreated() {
  ArrangeDrawingOrder();
  // Anchored edges keep the distances to the client's edges they have now.
  RECT client;
  ::GetClientRect(window_, &client);
  for (auto& child : children_) {
    // In a client 400 wide, an element at left 10 with width 350 has a right margin of 40. When
    // the client grows to 500, Relayout makes it 500 - 40 - 10 = 450 wide.
    child.rightMargin = client.right - (child.element.left + child.element.width);
    child.bottomMargin = client.bottom - (child.element.top + child.element.height);
  }
  // Set only once the margins are known; until then Relayout returns at once, even when WM_SIZE
  // arrives during creation.
  built_ = true;
  Relayout();
}

// A changed label can alter the extent of the content, and with it the need for scroll bars.
void Win32FormWindow::ChildResized() { Relayout(); }

void Win32FormWindow::Relayout() {
  // Showing scroll bars and moving children can send WM_SIZE, which leads back here; inLayout_
  // stops that recursion. A minimised window is left alone because its client area says nothing
  // about the real layout.
  if (!built_ || inLayout_ || ::IsIconic(window_)) return;
  inLayout_ = true;
  LONG style = ::GetWindowLongW(window_, GWL_STYLE);
  int barWidth = ::GetSystemMetrics(SM_CXVSCROLL), barHeight = ::GetSystemMetrics(SM_CYHSCROLL);
  RECT client;
  ::GetClientRect(window_, &client);
  // The client area leaves out visible scroll bars, so they are added back to get the room there
  // would be without them: 383 plus a bar of 17 gives 400.
  int fullWidth = client.right + ((style & WS_VSCROLL) ? barWidth : 0);
  int fullHeight = client.bottom + ((style & WS_HSCROLL) ? barHeight : 0);
  // The content scrolls once the client is smaller than the labels and
  // buttons; anchored elements do not count.
  SIZE extent{0, 0};
  for (const auto& child : children_) {
    if (child.anchored) continue;
    RECT bounds;
    ::GetWindowRect(child.window, &bounds);
    // The unscrolled left edge is paired with the control's real width, as labels size themselves
    // and may differ from their description.
    extent.cx = std::max(extent.cx, child.element.left + (bounds.right - bounds.left));
    extent.cy = std::max(extent.cy, child.element.top + (bounds.bottom - bounds.top));
  }
  bool horizontal = fullWidth < extent.cx, vertical = fullHeight < extent.cy;
  // One bar takes room from the other direction. With 400 x 300 of room, content of 420 x 290 and
  // bars of 17, the horizontal bar leaves a height of 283, less than 290, so the vertical bar is
  // needed too.
  if (horizontal && !vertical) vertical = fullHeight - barHeight < extent.cy;
  if (vertical && !horizontal) horizontal = fullWidth - barWidth < extent.cx;
  int visibleWidth = fullWidth - (vertical ? barWidth : 0);
  int visibleHeight = fullHeight - (horizontal ? barHeight : 0);
  // Keeps the offset in range after the window grows or Scroll overshoots. With content of 420 and
  // 383 visible the limit is 37. A bar is on only when the content exceeds the visible size, so
  // the upper bound is never below zero, as std::clamp requires.
  scroll_.x = horizontal ? std::clamp<LONG>(scroll_.x, 0, extent.cx - visibleWidth) : 0;
  scroll_.y = vertical ? std::clamp<LONG>(scroll_.y, 0, extent.cy - visibleHeight) : 0;
  ::ShowScrollBar(window_, SB_HORZ, horizontal);
  ::ShowScrollBar(window_, SB_VERT, vertical);
  if (horizontal) {
    // The range includes its end, hence the minus one. Windows stops the thumb at maximum - page +
    // 1, here 419 - 383 + 1 = 37, the same limit as the clamp above.
    SCROLLINFO info{sizeof info,
                    SIF_RANGE | SIF_PAGE | SIF_POS,
                    0,
                    extent.cx - 1,
                    static_cast<UINT>(visibleWidth),
                    scroll_.x,
                    0};
    ::SetScrollInfo(window_, SB_HORZ, &info, TRUE);
  }
  if (vertical) {
    SCROLLINFO info{sizeof info,
                    SIF_RANGE | SIF_PAGE | SIF_POS,
                    0,
                    extent.cy - 1,
                    static_cast<UINT>(visibleHeight),
                    scroll_.y,
                    0};
    ::SetScrollInfo(window_, SB_VERT, &info, TRUE);
  }
  for (const auto& child : children_) {
    const ElementDescription& e = child.element;
    // The stacking set by ArrangeDrawingOrder must survive every layout, as Tab follows it.
    UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
    int width = e.width, height = e.height;
    if (child.anchored) {
      // A window narrower than the left edge and margin together would give a negative width, so
      // it stops at zero. The bottom edge works the same way.
      if (e.anchors.right) width = std::max(0, visibleWidth - child.rightMargin - e.left);
      if (e.anchors.bottom) height = std::max(0, visibleHeight - child.bottomMargin - e.top);
    } else {
      flags |= SWP_NOSIZE;  // labels size themselves to their text
    }
    ::SetWindowPos(child.window, nullptr, e.left - scroll_.x, e.top - scroll_.y, width, height,
                   flags);
  }
  inLayout_ = false;
}

// Turns a scroll bar request into a new offset, which may lie outside the range until Relayout
// clamps it.
void Win32FormWindow::Scroll(int bar, WORD request) {
  SCROLLINFO info{sizeof info, SIF_ALL};
  ::GetScrollInfo(window_, bar, &info);
  int position = info.nPos;
  switch (request) {
    case SB_LINEUP:
      position -= kScrollLine;
      break;
    case SB_LINEDOWN:
      position += kScrollLine;
      break;
    case SB_PAGEUP:
      position -= static_cast<int>(info.nPage);
      break;
    case SB_PAGEDOWN:
      position += static_cast<int>(info.nPage);
      break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION:
      // The position is read from SCROLLINFO because the message itself carries only 16 bits of
      // it.
      position = info.nTrackPos;
      break;
    case SB_TOP:
      position = info.nMin;
      break;
    case SB_BOTTOM:
      // This lies beyond the last reachable offset; the clamp in Relayout brings it back to the
      // end of the content.
      position = info.nMax;
      break;
    // Other requests, such as SB_ENDSCROLL, leave the position as it is.
    default:
      return;
  }
  (bar == SB_HORZ ? scroll_.x : scroll_.y) = position;
  Relayout();  // clamps and moves the elements
}

void Win32FormWindow::Show() {
  switch (showCommand_) {
    // No focus is set here, as the window is not shown yet; the saved element receives it when the
    // window is activated.
    case SW_SHOWMINNOACTIVE:
      // The application minimised, as a button only; the window waits for the restore.
      savedFocus_ = firstFocus_;
      application_.StartMinimized();
      return;
    case SW_SHOWMAXIMIZED:
      application_.ShowOnTaskbar();
      ::ShowWindow(window_, SW_SHOWMAXIMIZED);
      break;
    // Every other show command, SW_HIDE included, opens the window at its normal size.
    default:
      application_.ShowOnTaskbar();
      ::ShowWindow(window_, SW_SHOWNORMAL);
      break;
  }
  if (firstFocus_) ::SetFocus(firstFocus_);
}

LRESULT CALLBACK Win32FormWindow::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The constructor passes this object as the creation parameter. Storing it here lets the
  // messages that follow find it; those that arrive earlier get default handling below.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32FormWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return ::DefWindowProcW(window, message, wParam, lParam);
  // Messages arrive before CreateWindowExW has returned, and Handle already needs the window
  // handle then.
  if (!self->window_) self->window_ = window;
  return self->Handle(message, wParam, lParam);
}

LRESULT Win32FormWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      // Closing posts the quit request; the window stays until the end.
      application_.Application().RunHandler([this] { form_.Close(); });
      return 0;
    case WM_COMMAND: {
      auto found = commands_.find(LOWORD(wParam));
      // A notification from a control carries its handle in lParam; menu and accelerator commands
      // have zero there and are ignored.
      if (lParam && found != commands_.end()) {
        WORD code = HIWORD(wParam);
        auto command = found->second;  // the handler may run nested messages
        application_.Application().RunHandler([&command, code] { command(code); });
      }
      return 0;
    }
    // On losing activation, the focused child is remembered if it belongs to this form. On gaining
    // it, the focus goes back there, or to the first element if none was saved. A nonzero high
    // word means the window is minimised, and the focus is then left to default handling.
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = ::GetFocus();
        if (focus && ::IsChild(window_, focus)) savedFocus_ = focus;
      } else if (!HIWORD(wParam)) {
        // Back to the element that had the focus, not to the window itself.
        HWND focus = savedFocus_ ? savedFocus_ : firstFocus_;
        if (focus) {
          ::SetFocus(focus);
          // Default handling would move the focus to the form window itself.
          return 0;
        }
      }
      break;
    case WM_SETFOCUS: {
      HWND focus = savedFocus_ ? savedFocus_ : firstFocus_;
      // A control that is not visible yet is passed over, and the focus stays on the form.
      if (focus && ::IsWindowVisible(focus)) ::SetFocus(focus);
      return 0;
    }
    case WM_SIZE:
      // Minimising is ignored, so the scroll offset and the sizes of anchored elements survive
      // until the restore.
      if (wParam != SIZE_MINIMIZED) Relayout();
      return 0;
    case WM_HSCROLL:
      // A zero lParam means the window's own scroll bar; messages from scroll bar controls are not
      // handled here.
      if (!lParam) Scroll(SB_HORZ, LOWORD(wParam));
      return 0;
    case WM_VSCROLL:
      if (!lParam) Scroll(SB_VERT, LOWORD(wParam));
      return 0;
  }
  return ::DefWindowProcW(window_, message, wParam, lParam);
}
