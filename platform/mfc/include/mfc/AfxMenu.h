// The framework's menu class, as far as a dialog's window menu needs it: items appended at the
// end, whose command numbers reach the window as WM_SYSCOMMAND.
#pragma once

#include "user32/User32.h"
#include "wintypes/WinTypes.h"

#include <cstdint>

class CMenu {
public:
    // A separator (MF_SEPARATOR) or a string item (MF_STRING) at the end of the menu.
    BOOL AppendMenu(UINT nFlags, uintptr_t nIDNewItem = 0, const char16_t* lpszNewItem = nullptr);

    HMENU m_hMenu = nullptr;
};
