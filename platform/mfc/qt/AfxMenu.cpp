/*
 * Appends separators and text items to the QMenu behind the menu handle; an item's number is kept
 * in its action's data, from which a triggered handler can read the command back.
 */
#include "mfc/AfxMenu.h"

#include "mfc/qt/QtText.h"

#include <QAction>
#include <QMenu>

BOOL CMenu::AppendMenu(UINT nFlags, uintptr_t nIDNewItem, const char16_t* lpszNewItem) {
    auto* menu = reinterpret_cast<QMenu*>(m_hMenu);
    if (menu == nullptr) {
        return FALSE;
    }
    if ((nFlags & MF_SEPARATOR) != 0) {
        menu->addSeparator();
        return TRUE;
    }
    QAction* action = menu->addAction(ToQString(lpszNewItem));
    action->setData(static_cast<unsigned>(nIDNewItem));
    return TRUE;
}
