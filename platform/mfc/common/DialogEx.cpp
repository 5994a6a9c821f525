// What the dialog does the same way in both forms: its message map (the base entries for OK,
// Cancel and the system menu, and the walk from a derived class's map to its bases that finds a
// message's handler), the data exchange and the base handlers.
#include "mfc/DialogEx.h"
#include "mfc/AfxMessageMap.h"

const AFX_MSGMAP* CDialogEx::GetThisMessageMap() {
    static const AFX_MSGMAP_ENTRY entries[] = {
        {WM_COMMAND, BN_CLICKED, IDOK,
         [](CDialogEx* target, WPARAM, LPARAM) -> LRESULT {
             target->OnOK();
             return 0;
         }},
        {WM_COMMAND, BN_CLICKED, IDCANCEL,
         [](CDialogEx* target, WPARAM, LPARAM) -> LRESULT {
             target->OnCancel();
             return 0;
         }},
        {WM_SYSCOMMAND, 0, 0,
         [](CDialogEx* target, WPARAM wParam, LPARAM lParam) -> LRESULT {
             target->OnSysCommand(static_cast<UINT>(wParam), lParam);
             return 0;
         }},
        {0, 0, 0, nullptr}};
    static const AFX_MSGMAP messageMap = {nullptr, entries};
    return &messageMap;
}

const AFX_MSGMAP* CDialogEx::GetMessageMap() const {
    return GetThisMessageMap();
}

const AFX_MSGMAP_ENTRY* CDialogEx::FindEntry(UINT message, WPARAM wParam) const {
    for (const AFX_MSGMAP* map = GetMessageMap(); map != nullptr;
         map = map->pfnGetBaseMap != nullptr ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* entry = map->lpEntries; entry->pfn != nullptr; ++entry) {
            if (entry->nMessage != message) {
                continue;
            }
            if (message == WM_COMMAND && (entry->nCode != HIWORD(wParam) ||
                                          static_cast<WORD>(entry->nID) != LOWORD(wParam))) {
                continue;
            }
            return entry;
        }
    }
    return nullptr;
}

LRESULT CDialogEx::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    const AFX_MSGMAP_ENTRY* entry = FindEntry(message, wParam);
    return entry != nullptr ? entry->pfn(this, wParam, lParam) : 0;
}

BOOL CDialogEx::UpdateData(BOOL bSaveAndValidate) {
    CDataExchange exchange{bSaveAndValidate, this};
    DoDataExchange(&exchange);
    return TRUE;
}

BOOL CDialogEx::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialogEx::OnOK() {
    UpdateData(TRUE);
    EndDialog(IDOK);
}

void CDialogEx::OnCancel() {
    EndDialog(IDCANCEL);
}
