// SPDX-License-Identifier: Apache-2.0
// The main window on real Win32 windows (under Wine in a virtual display).

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/frmQuorvel.h"
#include "forms/Application.h"
#include "forms/WindowSystem.h"
#include "forms/win32/Win32AppWindow.h"
#include "forms/win32/Win32Backend.h"
#include "forms/win32/Win32FormWindow.h"
#include "forms/win32/Win32Widgets.h"
#include "net/EIdException.h"
#include "support/ScriptedHttpServer.h"
#include "support/ServiceProcess.h"
#include "support/UdpSender.h"

namespace {

constexpr RECT kDesignedFrame{363, 120, 363 + 306, 120 + 274};

// The application and window, as the program makes them, at a given
// resolution and show command.
struct Window {
  std::unique_ptr<TApplication> app;
  std::unique_ptr<TForm1> form;
  Win32FormWindow* window;
  Win32Backend* backend;

  explicit Window(std::optional<int> pixelsPerInch = 120, int showCommand = SW_SHOWNORMAL) {
    app = std::make_unique<TApplication>(
        [&](TApplication& application) {
          auto created = std::make_unique<Win32Backend>(
              application, Win32Backend::Options{"Quorvel", pixelsPerInch, showCommand});
          backend = created.get();
          return created;
        },
        "Quorvel");
    form = std::make_unique<TForm1>(*app);
    window = &Win32Widgets::WindowOf(*form);
  }
  HWND main() const { return window->Handle(); }
  HWND element(const char* name) const { return window->ElementWindow(name); }
  // An element's rectangle in the client area.
  RECT rect(const char* name) const {
    RECT bounds;
    ::GetWindowRect(element(name), &bounds);
    ::MapWindowPoints(nullptr, main(), reinterpret_cast<POINT*>(&bounds), 2);
    return bounds;
  }
  std::vector<std::wstring> rows() const {
    HWND list = element("ListBox1");
    std::vector<std::wstring> texts;
    auto count = static_cast<WPARAM>(::SendMessageW(list, LB_GETCOUNT, 0, 0));
    for (WPARAM i = 0; i < count; ++i) {
      std::wstring row(static_cast<std::size_t>(::SendMessageW(list, LB_GETTEXTLEN, i, 0)), L'\0');
      ::SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(row.data()));
      texts.push_back(row);
    }
    return texts;
  }
  // A key as the system posts it to the focused element, then the messages processed.
  void key(WORD virtualKey) {
    HWND focus = ::GetFocus();
    ::PostMessageW(focus, WM_KEYDOWN, virtualKey, 1);
    ::PostMessageW(focus, WM_KEYUP, virtualKey, 0xC0000001);
    app->ProcessMessages();
  }
};

bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

LOGFONTW fontOf(HWND window) {
  LOGFONTW font{};
  auto handle = reinterpret_cast<HFONT>(::SendMessageW(window, WM_GETFONT, 0, 0));
  ::GetObjectW(handle, sizeof font, &font);
  return font;
}

SIZE textSize(HWND window, HFONT font, const wchar_t* text) {
  HDC dc = ::GetDC(window);
  HGDIOBJ previous = ::SelectObject(dc, font);
  SIZE size{};
  ::GetTextExtentPoint32W(dc, text, static_cast<int>(wcslen(text)), &size);
  ::SelectObject(dc, previous);
  ::ReleaseDC(window, dc);
  return size;
}

int lineHeight(HFONT font) {
  HDC dc = ::GetDC(nullptr);
  HGDIOBJ previous = ::SelectObject(dc, font);
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(dc, &metrics);
  ::SelectObject(dc, previous);
  ::ReleaseDC(nullptr, dc);
  return metrics.tmHeight;
}

// Whether any pixel of a client rectangle of `window` has the colour.
bool showsColour(HWND window, RECT area, COLORREF colour) {
  ::UpdateWindow(window);
  HDC dc = ::GetDC(window);
  bool found = false;
  for (int y = area.top; y < area.bottom && !found; ++y)
    for (int x = area.left; x < area.right && !found; ++x) found = ::GetPixel(dc, x, y) == colour;
  ::ReleaseDC(window, dc);
  return found;
}

// Waits on another thread for a top-level window of this process with the
// class and caption, hands it to `inspect` and then presses its OK.
class BoxWatcher {
 public:
  BoxWatcher(const wchar_t* caption, std::function<void(HWND)> inspect)
      : thread_([this, caption, inspect] {
          for (int i = 0; i < 1000 && !found_; ++i) {
            if (HWND box = ::FindWindowW(L"#32770", caption)) {
              found_ = true;
              inspect(box);
              ::PostMessageW(box, WM_COMMAND, IDOK, 0);
            } else {
              ::Sleep(10);
            }
          }
        }) {}
  ~BoxWatcher() { thread_.join(); }
  bool Found() const { return found_; }

 private:
  std::atomic<bool> found_{false};
  std::thread thread_;
};

struct BoxContents {
  std::wstring text;
  HICON icon = nullptr;
  int buttons = 0;
  bool okButton = false;
  bool ownerEnabled = true;
};

BoxContents readBox(HWND box, HWND owner) {
  BoxContents contents;
  contents.ownerEnabled = ::IsWindowEnabled(owner);
  for (HWND child = ::GetWindow(box, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    wchar_t name[64];
    ::GetClassNameW(child, name, 64);
    if (_wcsicmp(name, L"Button") == 0) {
      ++contents.buttons;
      contents.okButton = contents.okButton || ::GetDlgCtrlID(child) == IDOK;
    } else if (_wcsicmp(name, L"Static") == 0) {
      if ((::GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
        contents.icon = reinterpret_cast<HICON>(::SendMessageW(child, STM_GETICON, 0, 0));
      } else {
        wchar_t text[512] = L"";
        ::GetWindowTextW(child, text, 512);
        if (*text) contents.text = text;
      }
    }
  }
  return contents;
}

// Polls `done` every few milliseconds for up to ten seconds.
bool waitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    ::Sleep(5);
  }
  return false;
}

// The number of rows, asked across threads: answered only where the window's
// thread takes messages.
LRESULT rowCount(HWND list) {
  DWORD_PTR count = 0;
  ::SendMessageTimeoutW(list, LB_GETCOUNT, 0, 0, SMTO_NORMAL, 100, &count);
  return static_cast<LRESULT>(count);
}

bool inMoveLoop(DWORD thread) {
  GUITHREADINFO info{sizeof info};
  return ::GetGUIThreadInfo(thread, &info) && (info.flags & GUI_INMOVESIZE);
}

}  // namespace

TEST(Win32MainWindow, GeometryStyleAndOwnerAtTheDesignResolution) {
  Window w(120);
  w.form->Show();
  RECT frame;
  ::GetWindowRect(w.main(), &frame);
  EXPECT_TRUE(frame == kDesignedFrame);  // the outer frame, as designed
  wchar_t caption[64];
  ::GetWindowTextW(w.main(), caption, 64);
  EXPECT_STREQ(caption, L"Check UDP-Port 8014 forwarding");
  LONG style = ::GetWindowLongW(w.main(), GWL_STYLE);
  EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_THICKFRAME),
            WS_CAPTION | WS_SYSMENU | WS_THICKFRAME);
  EXPECT_EQ(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0);
  EXPECT_EQ(::GetClassLongPtrW(w.main(), GCLP_HBRBACKGROUND),
            static_cast<ULONG_PTR>(COLOR_BTNFACE + 1));
  EXPECT_NE(::SendMessageW(w.main(), WM_GETICON, ICON_BIG, 0), 0);
  // The taskbar shows the application window, captioned with the title.
  HWND owner = ::GetWindow(w.main(), GW_OWNER);
  ASSERT_EQ(owner, w.backend->AppWindow().Handle());
  ::GetWindowTextW(owner, caption, 64);
  EXPECT_STREQ(caption, L"Quorvel");
  EXPECT_TRUE(::IsWindowVisible(owner));
  EXPECT_EQ(::GetWindowLongW(w.main(), GWL_EXSTYLE) & WS_EX_APPWINDOW, 0);

  LOGFONTW font = fontOf(w.element("Button1"));
  EXPECT_STREQ(font.lfFaceName, L"MS Sans Serif");
  EXPECT_EQ(font.lfHeight, -13);
  EXPECT_EQ(font.lfCharSet, DEFAULT_CHARSET);
  LOGFONTW statusFont = fontOf(w.element("lbInfo"));
  EXPECT_EQ(statusFont.lfWeight, FW_BOLD);
  // Wine's stand-in for MS Sans Serif has a "0" 15 pixels high at -13, so
  // even at the design resolution the design's values scale by 15/16.
  EXPECT_TRUE(w.rect("Button1") == (RECT{19, 47, 89, 70}));
  EXPECT_TRUE(w.rect("ListBox1") == (RECT{5, 84, 272, 221}));
  EXPECT_EQ(w.rect("lbInfo").left, 28);
  EXPECT_EQ(w.rect("lbInfo").top, 9);
  EXPECT_EQ(::GetWindowLongW(w.main(), GWL_STYLE) & (WS_HSCROLL | WS_VSCROLL), 0);
  EXPECT_EQ(::GetFocus(), w.element("Button1"));
}

TEST(Win32MainWindow, ScaledByTheMeasuredTextHeightWindowNeverScaled) {
  // The factor is the height of "0" in the scaled window font over 16. Wine
  // draws "MS Sans Serif" with its own stand-in, whose "0" is 15 pixels high
  // at -13, 11 at -10 and 19 at -16; the values below are worked out by hand
  // from those, rounding half away from zero.
  struct Case {
    int pixelsPerInch;
    int windowFontHeight;
    RECT button;
    int statusFontHeight;
    int itemHeight;
  };
  for (const Case& c :
       {Case{120, -13, {19, 47, 89, 70}, -12, 15}, Case{96, -10, {14, 34, 65, 52}, -9, 11},
        Case{144, -16, {24, 59, 113, 89}, -15, 19}}) {
    Window w(c.pixelsPerInch);
    w.form->Show();
    SCOPED_TRACE(c.pixelsPerInch);
    RECT frame;
    ::GetWindowRect(w.main(), &frame);
    EXPECT_TRUE(frame == kDesignedFrame);
    EXPECT_EQ(fontOf(w.element("Button1")).lfHeight, c.windowFontHeight);
    RECT button = w.rect("Button1");
    EXPECT_EQ(button.left, c.button.left);
    EXPECT_EQ(button.top, c.button.top);
    EXPECT_EQ(button.right, c.button.right);
    EXPECT_EQ(button.bottom, c.button.bottom);
    EXPECT_EQ(fontOf(w.element("lbInfo")).lfHeight, c.statusFontHeight);
    EXPECT_EQ(::SendMessageW(w.element("ListBox1"), LB_GETITEMHEIGHT, 0, 0), c.itemHeight);
  }
  // Without a resolution given, the screen's own is used.
  Window screen(std::nullopt);
  HDC dc = ::GetDC(nullptr);
  EXPECT_EQ(screen.window->PixelsPerInch(), ::GetDeviceCaps(dc, LOGPIXELSY));
  ::ReleaseDC(nullptr, dc);
}

TEST(Win32MainWindow, LabelsFitTheirTextAndTheHintCoversTheStatusLine) {
  Window w;
  w.form->Show();
  HWND info = w.element("lbInfo"), hint = w.element("lbHinweise");
  auto infoFont = reinterpret_cast<HFONT>(::SendMessageW(info, WM_GETFONT, 0, 0));
  auto hintFont = reinterpret_cast<HFONT>(::SendMessageW(hint, WM_GETFONT, 0, 0));
  auto size = [&w](const char* name) {
    RECT r = w.rect(name);
    return SIZE{r.right - r.left, r.bottom - r.top};
  };
  // Empty, the status line has the size of one blank.
  EXPECT_EQ(size("lbInfo").cx, textSize(info, infoFont, L" ").cx);
  EXPECT_EQ(size("lbInfo").cy, lineHeight(infoFont));
  // Two lines, broken at the CR LF only.
  EXPECT_EQ(size("lbHinweise").cy, 2 * lineHeight(hintFont));
  EXPECT_EQ(size("lbHinweise").cx,
            std::max(textSize(hint, hintFont, L"Checks if UDP Port 8014 data from ").cx,
                     textSize(hint, hintFont, L"the internet is forwarded to this PC").cx));
  RECT hintRect = w.rect("lbHinweise"), infoRect = w.rect("lbInfo"), overlap;
  EXPECT_TRUE(::IntersectRect(&overlap, &hintRect, &infoRect) && overlap == infoRect);

  // Drawn in creation order: while the hint shows, no red of the status line does.
  w.form->lbInfo->SetCaption("All is configured properly");
  EXPECT_EQ(size("lbInfo").cx, textSize(info, infoFont, L"All is configured properly").cx);
  RECT under = w.rect("lbInfo");
  ::IntersectRect(&under, &under, &hintRect);
  EXPECT_FALSE(showsColour(w.main(), under, RGB(255, 0, 0)));
  w.form->lbHinweise->SetCaption("");
  EXPECT_TRUE(showsColour(w.main(), w.rect("lbInfo"), RGB(255, 0, 0)));

  // The same text again: nothing to redraw, no new size.
  ::UpdateWindow(info);
  SIZE before = size("lbInfo");
  w.form->lbInfo->SetCaption("All is configured properly");
  EXPECT_FALSE(::GetUpdateRect(info, nullptr, FALSE));
  EXPECT_EQ(size("lbInfo").cx, before.cx);
  w.form->lbInfo->SetCaption("Error: no UDP data received");
  EXPECT_TRUE(::GetUpdateRect(info, nullptr, FALSE));
  // A lone LF does not break a line.
  w.form->lbInfo->SetCaption("one\ntwo");
  EXPECT_EQ(size("lbInfo").cy, lineHeight(infoFont));
}

TEST(Win32MainWindow, EnterSpaceClickAndTab) {
  Window w;
  int clicks = 0;
  w.form->Button1->OnClick = [&](TObject*) { ++clicks; };
  w.form->Show();
  HWND button = w.element("Button1"), list = w.element("ListBox1");
  ASSERT_EQ(::GetFocus(), button);
  w.key(VK_RETURN);
  EXPECT_EQ(clicks, 1);
  w.key(VK_SPACE);
  EXPECT_EQ(clicks, 2);
  ::SendMessageW(button, BM_CLICK, 0, 0);
  EXPECT_EQ(clicks, 3);
  w.key(VK_TAB);
  EXPECT_EQ(::GetFocus(), list);
  w.key(VK_RETURN);  // Enter on the list clicks nothing
  EXPECT_EQ(clicks, 3);
  w.key(VK_TAB);
  EXPECT_EQ(::GetFocus(), button);
}

TEST(Win32MainWindow, ListRowsStyleAndColour) {
  Window w;
  w.form->Show();
  HWND list = w.element("ListBox1");
  w.form->prompt("first\r\nsecond");
  EXPECT_EQ(w.rows(), std::vector<std::wstring>{L"first\r\nsecond"});  // one row, breaks kept
  w.form->ListBox1->SetText("a\r\nb\r\n");
  EXPECT_EQ(w.rows(), (std::vector<std::wstring>{L"a", L"b"}));
  w.form->prompt("c");
  EXPECT_EQ(w.rows().back(), L"c");  // unsorted: appended at the end
  LONG style = ::GetWindowLongW(list, GWL_STYLE);
  EXPECT_EQ(style & (LBS_SORT | LBS_MULTIPLESEL | LBS_EXTENDEDSEL | WS_HSCROLL | WS_VSCROLL), 0);
  EXPECT_TRUE(style & WS_TABSTOP);
  EXPECT_TRUE(::GetWindowLongW(list, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
  EXPECT_EQ(::SendMessageW(list, LB_GETITEMHEIGHT, 0, 0), 15);  // 16 scaled by 15/16
  // A vertical scroll bar once the rows do not fit, never a horizontal one.
  for (int i = 0; i < 20; ++i) w.form->prompt(std::string(200, 'x'));
  style = ::GetWindowLongW(list, GWL_STYLE);
  EXPECT_EQ(style & (WS_VSCROLL | WS_HSCROLL), WS_VSCROLL);
  w.form->ListBox1->Clear();
  RECT client;
  ::GetClientRect(list, &client);
  HDC dc = ::GetDC(list);
  ::UpdateWindow(list);
  EXPECT_EQ(::GetPixel(dc, client.right - 2, client.bottom - 2), ::GetSysColor(COLOR_WINDOW));
  ::ReleaseDC(list, dc);
}

TEST(Win32MainWindow, ResizingKeepsElementsAndAnchorsTheList) {
  Window w;
  w.form->Show();
  RECT buttonBefore = w.rect("Button1"), listBefore = w.rect("ListBox1"), clientBefore;
  ::GetClientRect(w.main(), &clientBefore);
  ::SetWindowPos(w.main(), nullptr, 0, 0, 306 + 94, 274 + 76, SWP_NOMOVE | SWP_NOZORDER);
  RECT list = w.rect("ListBox1");
  EXPECT_TRUE(w.rect("Button1") == buttonBefore);
  EXPECT_EQ(list.left, listBefore.left);
  EXPECT_EQ(list.top, listBefore.top);
  EXPECT_EQ(list.right, listBefore.right + 94);
  EXPECT_EQ(list.bottom, listBefore.bottom + 76);

  // Narrower than the labels and the button: a horizontal scroll bar, and the
  // list keeps its right margin.
  ::SetWindowPos(w.main(), nullptr, 0, 0, 200, 274, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_TRUE(::GetWindowLongW(w.main(), GWL_STYLE) & WS_HSCROLL);
  RECT client;
  ::GetClientRect(w.main(), &client);
  EXPECT_EQ(client.right - w.rect("ListBox1").right, clientBefore.right - listBefore.right);
  ::SendMessageW(w.main(), WM_HSCROLL, SB_LINEDOWN, 0);
  EXPECT_LT(w.rect("Button1").left, buttonBefore.left);  // the content scrolled
  ::SetWindowPos(w.main(), nullptr, 0, 0, 306, 274, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_EQ(::GetWindowLongW(w.main(), GWL_STYLE) & (WS_HSCROLL | WS_VSCROLL), 0);
  EXPECT_TRUE(w.rect("Button1") == buttonBefore);
}

TEST(Win32MainWindow, ShowCommandAtStart) {
  {
    Window w(120, SW_SHOWMAXIMIZED);
    w.form->Show();
    EXPECT_TRUE(::IsZoomed(w.main()));  // although it has no maximise button
  }
  {
    Window w(120, SW_SHOWMINNOACTIVE);
    HWND application = w.backend->AppWindow().Handle();
    HWND active = ::GetActiveWindow();
    w.form->Show();
    EXPECT_TRUE(::IsIconic(application));
    EXPECT_FALSE(::IsWindowVisible(w.main()));
    EXPECT_EQ(::GetActiveWindow(), active);  // nothing activated
    ::SendMessageW(application, WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_TRUE(::IsWindowVisible(w.main()));
    EXPECT_FALSE(::IsIconic(w.main()));
  }
  for (int command : {SW_SHOWNORMAL, SW_HIDE, SW_SHOWDEFAULT}) {
    Window w(120, command);
    w.form->Show();
    EXPECT_TRUE(::IsWindowVisible(w.main())) << command;
    EXPECT_FALSE(::IsZoomed(w.main()) || ::IsIconic(w.main())) << command;
  }
}

TEST(Win32MainWindow, ErrorBoxCaptionIconTextAndModality) {
  Window w;
  w.form->Show();
  BoxContents contents;
  {
    BoxWatcher watcher(L"Quorvel", [&](HWND box) { contents = readBox(box, w.main()); });
    w.app->ShowException(EIdException("Port 8014 is taken"));
    ASSERT_TRUE(watcher.Found());
  }
  EXPECT_EQ(contents.text, L"Port 8014 is taken.");
  EXPECT_EQ(contents.icon, ::LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_HAND)));
  EXPECT_EQ(contents.buttons, 1);
  EXPECT_TRUE(contents.okButton);
  EXPECT_FALSE(contents.ownerEnabled);  // no input while the box is open
  EXPECT_TRUE(::IsWindowEnabled(w.main()));
  EXPECT_EQ(::GetActiveWindow(), w.main());
  EXPECT_EQ(::GetFocus(), w.element("Button1"));
}

TEST(Win32MainWindow, FailureEscapingAClickGoesToTheErrorBoxAndTheLoopGoesOn) {
  Window w;
  w.form->Button1->OnClick = [](TObject*) { throw EIdException("Could not bind socket."); };
  w.form->Show();
  BoxContents contents;
  {
    BoxWatcher watcher(L"Quorvel", [&](HWND box) { contents = readBox(box, w.main()); });
    w.key(VK_RETURN);
    ASSERT_TRUE(watcher.Found());
  }
  EXPECT_EQ(contents.text, L"Could not bind socket.");  // no second full stop
  EXPECT_FALSE(w.app->Terminated());
}

TEST(Win32MainWindow, StartupFailureBox) {
  WindowSystem windowSystem(0, nullptr);
  BoxContents contents;
  {
    BoxWatcher watcher(L"Application Error", [&](HWND box) { contents = readBox(box, box); });
    windowSystem.ShowStartupFailure("Socket Error # 10091\r\nSubnet down");
    ASSERT_TRUE(watcher.Found());
  }
  EXPECT_EQ(contents.text, L"Socket Error # 10091\r\nSubnet down");
  EXPECT_EQ(contents.icon, ::LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_HAND)));
  // The title comes from this program file's name.
  EXPECT_EQ(windowSystem.ProgramTitle(), "win32_main_window_tests");
}

TEST(Win32MainWindow, HandOffWakesTheIdleMainLoop) {
  Window w;
  w.form->Show();
  DWORD ranOn = 0;
  std::thread worker([&] {
    w.app->HandOffs().Synchronize([&] {
      ranOn = ::GetCurrentThreadId();
      w.app->Terminate();
    });
  });
  w.app->Run();  // sleeps until the hand-off's wake-up arrives
  worker.join();
  EXPECT_EQ(ranOn, ::GetCurrentThreadId());
  EXPECT_TRUE(w.app->Terminated());
}

TEST(Win32MainWindow, EveryWayOfClosingPostsTheQuitRequestAndTheWindowStays) {
  struct Case {
    const char* way;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool toFocus;
  };
  const Case cases[] = {
      {"close button or system menu", WM_SYSCOMMAND, SC_CLOSE, 0, false},
      {"Alt+F4", WM_SYSKEYDOWN, VK_F4, static_cast<LPARAM>(KF_ALTDOWN) << 16 | 1, true},
      {"close request", WM_CLOSE, 0, 0, false},
  };
  for (const Case& c : cases) {
    Window w;
    w.form->Show();
    ::PostMessageW(c.toFocus ? ::GetFocus() : w.main(), c.message, c.wParam, c.lParam);
    w.app->ProcessMessages();
    EXPECT_TRUE(w.app->Terminated()) << c.way;
    EXPECT_TRUE(::IsWindowVisible(w.main())) << c.way;
  }
}

// These bind UDP port 8014.
TEST(Win32MainWindow, ClosingDuringACheck) {
  Window w;
  w.form->ServiceAddress = "127.0.0.1:1";
  w.form->Show();
  // Taken by the check's first message processing.
  ::PostMessageW(w.main(), WM_SYSCOMMAND, SC_CLOSE, 0);
  ::SendMessageW(w.element("Button1"), BM_CLICK, 0, 0);
  EXPECT_TRUE(w.app->Terminated());
  EXPECT_EQ(w.form->lbInfo->Caption(), "Error: no UDP data received");
  EXPECT_FALSE(w.form->IdUDP->Active());
  EXPECT_TRUE(::IsWindowVisible(w.main()));  // stays until the program ends
}

TEST(Win32MainWindow, WholeCheckAgainstTheBundledService) {
  ServiceProcess service({"--listen", "127.0.0.1:0", "--rate", "100000", "--burst", "1000"});
  Window w;
  w.form->ServiceAddress = "127.0.0.1:" + std::to_string(service.port());
  w.form->Show();
  w.key(VK_RETURN);
  auto rows = w.rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], L"UDP datagram sent to 127.0.0.1:8014");
  EXPECT_TRUE(
      std::regex_match(rows[1], std::wregex(LR"(\(127\.0\.0\.1:\d+\)  UDP message received)")));
  wchar_t text[64];
  ::GetWindowTextW(w.element("lbInfo"), text, 64);
  EXPECT_STREQ(text, L"All is configured properly");
  ::GetWindowTextW(w.element("lbHinweise"), text, 64);
  EXPECT_STREQ(text, L"");
}

// A listener thread waits for its hand-off while a modal loop of the window
// system runs: the read event runs inside that loop. The user sees the row
// and the status line behind the open box, or while still moving the window,
// and the row only once.
TEST(Win32ModalLoops, DatagramWhileTheErrorBoxIsOpen) {
  Window w;
  w.form->Show();
  w.form->IdUDP->SetActive(true);
  UdpSender sender;
  bool rowWhileOpen = false;
  {
    BoxWatcher watcher(L"Quorvel", [&](HWND) {
      sender.send("datagram", 8014);
      rowWhileOpen = waitUntil([&] { return rowCount(w.element("ListBox1")) == 1; });
    });
    w.app->ShowException(EIdException("Port 8014 is taken"));
    ASSERT_TRUE(watcher.Found());
  }
  EXPECT_TRUE(rowWhileOpen);
  EXPECT_EQ(w.form->lbInfo->Caption(), "All is configured properly");
  w.form->IdUDP->SetActive(false);
  ASSERT_EQ(w.rows().size(), 1u);
  EXPECT_EQ(w.rows()[0],
            L"(127.0.0.1:" + std::to_wstring(sender.port()) + L")  UDP message received");
}

// The window system's own move loop runs where no window manager moves the
// window (Windows itself; Wine without one), so this one runs on a display
// without a window manager.
TEST(Win32ModalLoops, DatagramWhileTheWindowIsMovedDuringTheChecksWait) {
  // The reply comes late enough for the move to be asked for first, so that
  // the check's message processing after the request enters the move loop.
  ScriptedHttpServer service(
      {ServerStep::pause(500), ServerStep::send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n"
                                                "Connection: close\r\n\r\nsent")});
  Window w;
  w.form->ServiceAddress = "127.0.0.1:" + std::to_string(service.port());
  w.form->Show();
  DWORD uiThread = ::GetCurrentThreadId();
  UdpSender sender;
  bool moving = false, rowWhileMoving = false;
  std::thread user([&] {
    if (!waitUntil([&] { return !service.received().empty(); })) return;
    ::PostMessageW(w.main(), WM_SYSCOMMAND, SC_MOVE, 0);
    moving = waitUntil([&] { return inMoveLoop(uiThread); });
    if (!moving) return;
    sender.send("datagram", 8014);
    rowWhileMoving =
        waitUntil([&] { return rowCount(w.element("ListBox1")) == 2; }) && inMoveLoop(uiThread);
    // Enter ends a move made from the keyboard, where it is.
    ::PostMessageW(w.main(), WM_KEYDOWN, VK_RETURN, 1);
  });
  ::SendMessageW(w.element("Button1"), BM_CLICK, 0, 0);
  user.join();
  EXPECT_TRUE(moving);
  EXPECT_TRUE(rowWhileMoving);
  auto rows = w.rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], L"sent");
  EXPECT_EQ(rows[1], L"(127.0.0.1:" + std::to_wstring(sender.port()) + L")  UDP message received");
  EXPECT_EQ(w.form->lbInfo->Caption(), "All is configured properly");
}
