// SPDX-License-Identifier: Apache-2.0
// Reads what a window of another program shows, through window messages only:
// its place, style and icon, the element that has the focus, and each child
// element's class, place and text, with the rows of a list. Optional actions
// act on it the way a user's message would.
// Usage: read_window CAPTION [--close] [--restore-application]
// Prints nothing and exits with 1 while no window has the caption.
//        read_window --run SHOW_COMMAND PROGRAM
// Starts a program with a show command, as a shortcut or the shell would,
// waits for it and exits with its exit code.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// An empty text returns early because WideCharToMultiByte treats a length of 0 as an error.
// Otherwise the first call only measures and the second fills. The size passed leaves out the
// terminator, so the result holds exactly the text's bytes.
std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                     nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length,
                        nullptr, nullptr);
  return out;
}

// The length -1 makes both calls count the terminating null, so "ab" measures 3.
std::wstring wide(const char* text) {
  int length = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), length);
  // Drops the counted null, 3 to 2 for "ab"; a failed conversion measured 0 and stays an empty
  // string.
  out.resize(static_cast<std::size_t>(length > 0 ? length - 1 : 0));
  return out;
}

// Line breaks shown as \r and \n, so that one text stays on one line.
std::string quoted(const std::wstring& text) {
  // Backslashes are doubled so that a real backslash followed by n cannot be mistaken for a line
  // break. Going byte by byte is sound, since bytes of multibyte UTF-8 characters are never below
  // 0x80.
  std::string out = "\"";
  for (char c : utf8(text)) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\\')
      out += "\\\\";
    else
      out += c;
  }
  return out + "\"";
}

// Sends WM_GETTEXT itself because GetWindowText does not fetch the text of a control in another
// process. A hung window gives up after at most 5 seconds per message and yields an empty text, as
// both results start at 0.
std::wstring textOf(HWND window) {
  DWORD_PTR length = 0;
  ::SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length);
  // One more than the length, for the null that WM_GETTEXT writes: "OK" needs 3, and the resize to
  // the copied count brings it back to 2.
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  ::SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                        SMTO_ABORTIFHUNG, 5000, &copied);
  text.resize(copied);
  return text;
}

std::wstring classOf(HWND window) {
  wchar_t name[256];
  int length = ::GetClassNameW(window, name, 256);
  return std::wstring(name, static_cast<std::size_t>(length));
}

// Returning TRUE keeps the enumeration going; FALSE would end it at this window.
BOOL CALLBACK collect(HWND window, LPARAM children) {
  reinterpret_cast<std::vector<HWND>*>(children)->push_back(window);
  return TRUE;
}

// Prints the place relative to the parent's client area, so it stays the same when the window
// moves. With that area's corner at 100,200 on the screen, a child at 110,230 prints as 10,30.
void printElement(HWND parent, HWND child) {
  RECT bounds;
  ::GetWindowRect(child, &bounds);
  ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&bounds), 2);
  LONG style = ::GetWindowLongW(child, GWL_STYLE);
  LONG exStyle = ::GetWindowLongW(child, GWL_EXSTYLE);
  std::printf("element %d %s %ld,%ld %ldx%ld style=%08lx exstyle=%08lx visible=%d text=%s\n",
              ::GetDlgCtrlID(child), utf8(classOf(child)).c_str(), bounds.left, bounds.top,
              bounds.right - bounds.left, bounds.bottom - bounds.top,
              static_cast<unsigned long>(style), static_cast<unsigned long>(exStyle),
              ::IsWindowVisible(child) ? 1 : 0, quoted(textOf(child)).c_str());
  // Window class names ignore case, so the comparison does too. Other classes end here with their
  // one line.
  if (_wcsicmp(classOf(child).c_str(), L"ListBox") != 0) return;
  // LB_ERR is -1, so a failed count prints as rows=-1 and the loop below does not run.
  LRESULT count = ::SendMessageW(child, LB_GETCOUNT, 0, 0);
  std::printf("list %d rows=%ld itemheight=%ld\n", ::GetDlgCtrlID(child), static_cast<long>(count),
              static_cast<long>(::SendMessageW(child, LB_GETITEMHEIGHT, 0, 0)));
  for (LRESULT i = 0; i < count; ++i) {
    LRESULT length = ::SendMessageW(child, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
    // LB_GETTEXT also writes a terminating null, which needs the extra place and is cut off again
    // afterwards.
    std::wstring row(static_cast<std::size_t>(length) + 1, L'\0');
    ::SendMessageW(child, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(row.data()));
    row.resize(static_cast<std::size_t>(length));
    std::printf("row: %s\n", utf8(row).c_str());
  }
}

int runProgram(int showCommand, const char* program) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // Without this flag the new process ignores wShowWindow.
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = static_cast<WORD>(showCommand);
  PROCESS_INFORMATION process{};
  // The quotes keep a path with spaces together as the program's name. CreateProcessW may write to
  // this buffer, so it has to be a modifiable string.
  std::wstring commandLine = L"\"" + wide(program) + L"\"";
  if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
    return 127;
  ::WaitForSingleObject(process.hProcess, INFINITE);
  // Read only after the wait, since a process that still runs reports STILL_ACTIVE instead of its
  // exit code.
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--run") return runProgram(std::atoi(argv[2]), argv[3]);
  if (argc < 2) {
    std::fprintf(stderr, "usage: read_window CAPTION [--close] [--restore-application]\n");
    return 2;
  }
  // Matches the whole title of a top-level window, without regard to case.
  HWND window = ::FindWindowW(nullptr, wide(argv[1]).c_str());
  if (!window) return 1;
  // Actions are posted in argument order and not waited for, so the program may still be handling
  // them when this one exits. The restore goes to the window's owner, not to the window itself.
  for (int i = 2; i < argc; ++i) {
    std::string action = argv[i];
    if (action == "--close") {
      ::PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    } else if (action == "--restore-application") {
      ::PostMessageW(::GetWindow(window, GW_OWNER), WM_SYSCOMMAND, SC_RESTORE, 0);
    }
  }
  // Any further argument, even one that matched no action, suppresses the report below.
  if (argc > 2) return 0;

  RECT frame, client;
  ::GetWindowRect(window, &frame);
  ::GetClientRect(window, &client);
  LONG style = ::GetWindowLongW(window, GWL_STYLE);
  std::printf("caption: %s\n", utf8(textOf(window)).c_str());
  std::printf("class: %s\n", utf8(classOf(window)).c_str());
  std::printf("window: %ld,%ld %ldx%ld\n", frame.left, frame.top, frame.right - frame.left,
              frame.bottom - frame.top);
  // A client rectangle starts at 0,0, so its right and bottom are already the width and height.
  std::printf("client: %ldx%ld\n", client.right, client.bottom);
  std::printf("style: %08lx\n", static_cast<unsigned long>(style));
  std::printf("visible: %d iconic: %d zoomed: %d\n", ::IsWindowVisible(window) ? 1 : 0,
              ::IsIconic(window) ? 1 : 0, ::IsZoomed(window) ? 1 : 0);
  DWORD_PTR icon = 0;
  // Wine answers this for windows of the asking process only.
  ::SendMessageTimeoutW(window, WM_GETICON, ICON_BIG, 0, SMTO_ABORTIFHUNG, 5000, &icon);
  std::printf("icon: %s\n", icon ? "yes" : "no");
  if (HWND owner = ::GetWindow(window, GW_OWNER)) {
    std::printf("owner: %s %s visible=%d iconic=%d\n", utf8(classOf(owner)).c_str(),
                quoted(textOf(owner)).c_str(), ::IsWindowVisible(owner) ? 1 : 0,
                ::IsIconic(owner) ? 1 : 0);
  }
  // Sets the size field the call requires and zeroes the rest, so a failed call prints focus 0 and
  // active 0.
  GUITHREADINFO thread{sizeof thread};
  ::GetGUIThreadInfo(::GetWindowThreadProcessId(window, nullptr), &thread);
  std::printf("focus: %d\n", thread.hwndFocus ? ::GetDlgCtrlID(thread.hwndFocus) : 0);
  std::printf("active: %d\n", thread.hwndActive == window ? 1 : 0);
  std::vector<HWND> children;
  ::EnumChildWindows(window, collect, reinterpret_cast<LPARAM>(&children));
  // EnumChildWindows also delivers the children of children; only direct ones are printed, which
  // keeps each place relative to this window.
  for (HWND child : children)
    if (::GetParent(child) == window) printElement(window, child);
  return 0;
}
