// Reads the upgrade window of a running Keelflash.exe from another process, as any Windows
// program can: found by its caption, its place on the screen and the work area of its monitor,
// its client size, the status field's text, the progress
// bar's range and position, the styles, and the system menu's last items where the system lets
// another process read them (Wine keeps menus within their process). One "key=value" line each,
// UTF-8.
//   window-probe.exe CAPTION
#include "text/Wide.h"

#include <windows.h>

#include <commctrl.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

constexpr int IDC_UPGRADE = 1000;
constexpr int IDC_STATUS = 1010;
constexpr int IDC_PROGRESS = 1012;

std::wstring TextOf(HWND window) {
    // WM_GETTEXT crosses processes for the system's own controls.
    wchar_t buffer[512] = {};
    const LRESULT length = SendMessageW(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buffer));
    return std::wstring(buffer, static_cast<size_t>(length > 0 ? length : 0));
}

std::wstring MenuItemText(HMENU menu, int position) {
    wchar_t buffer[256] = {};
    const int length =
        GetMenuStringW(menu, static_cast<UINT>(position), buffer, 256, MF_BYPOSITION);
    return std::wstring(buffer, static_cast<size_t>(length > 0 ? length : 0));
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: window-probe.exe CAPTION\n", stderr);
        return 2;
    }
    const HWND window = FindWindowW(nullptr, argv[1]);
    if (window == nullptr) {
        std::fputs("window-probe: no window with that caption\n", stderr);
        return 1;
    }
    std::printf("hwnd=%08lx\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(window)));
    RECT frame{};
    GetWindowRect(window, &frame);
    std::printf("rect=%ld,%ld,%ld,%ld\n", frame.left, frame.top, frame.right, frame.bottom);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
    std::printf("workarea=%ld,%ld,%ld,%ld\n", monitor.rcWork.left, monitor.rcWork.top,
                monitor.rcWork.right, monitor.rcWork.bottom);
    RECT client{};
    GetClientRect(window, &client);
    std::printf("client=%ldx%ld\n", client.right - client.left, client.bottom - client.top);
    std::printf("class=%s\n",
                [&] {
                    wchar_t name[64] = {};
                    GetClassNameW(window, name, 64);
                    return text::Utf8OfWide(name);
                }()
                    .c_str());
    std::printf("button=%s\n", text::Utf8OfWide(TextOf(GetDlgItem(window, IDC_UPGRADE))).c_str());
    std::printf("status=%s\n", text::Utf8OfWide(TextOf(GetDlgItem(window, IDC_STATUS))).c_str());
    const HWND bar = GetDlgItem(window, IDC_PROGRESS);
    std::printf("progress=%ld/%ld-%ld\n", static_cast<long>(SendMessageW(bar, PBM_GETPOS, 0, 0)),
                static_cast<long>(SendMessageW(bar, PBM_GETRANGE, TRUE, 0)),
                static_cast<long>(SendMessageW(bar, PBM_GETRANGE, FALSE, 0)));
    // The system menu lives in the window's process, but its items are the system's to read.
    const HMENU menu = GetSystemMenu(window, FALSE);
    const int count = menu != nullptr ? GetMenuItemCount(menu) : 0;
    if (count >= 2) {
        const UINT lastId = GetMenuItemID(menu, count - 1);
        const UINT beforeState = GetMenuState(menu, static_cast<UINT>(count - 2), MF_BYPOSITION);
        std::printf("sysmenu-last=%s\nsysmenu-last-id=%u\nsysmenu-separator-before=%d\n",
                    text::Utf8OfWide(MenuItemText(menu, count - 1)).c_str(), lastId,
                    (beforeState & MF_SEPARATOR) != 0 ? 1 : 0);
    }
    std::printf("style=0x%08lX\nexstyle=0x%08lX\n",
                static_cast<unsigned long>(GetWindowLongW(window, GWL_STYLE)),
                static_cast<unsigned long>(GetWindowLongW(window, GWL_EXSTYLE)));
    return 0;
}
