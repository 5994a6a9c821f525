/*
 * Forwards to the system's AppendMenuW, and returns FALSE while no menu handle is set.
 */
#include "mfc/AfxMenu.h"

BOOL CMenu::AppendMenu(UINT nFlags, uintptr_t nIDNewItem, const char16_t* lpszNewItem) {
    if (m_hMenu == nullptr) {
        return FALSE;
    }
    return ::AppendMenuW(m_hMenu, nFlags, nIDNewItem,
                         reinterpret_cast<const wchar_t*>(lpszNewItem));
}
