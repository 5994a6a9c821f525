#include "mfc/DialogEx.h"

#include "mfc/Afx.h"

#include <commctrl.h>

#include <string>

namespace {

HINSTANCE ProgramModule() {
    return GetModuleHandleW(nullptr);
}

const wchar_t* Wide(const char16_t* text) {
    return reinterpret_cast<const wchar_t*>(text);
}

// The executable's file name without folder and extension, as the framework names the
// application when the program gives it no title of its own.
std::wstring ApplicationName() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return L"";
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const size_t slash = path.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of(L'.');
    if (dot != std::wstring::npos && dot > 0) {
        name.resize(dot);
    }
    return name;
}

// Where the framework puts a dialog that opens: centred over its owner where the owner is on the
// screen, else on the work area of its monitor, and kept within that work area. The system's
// dialog manager leaves it where the template says (the top-left corner).
void CentreOnOpening(HWND dialog) {
    const HWND owner = GetWindow(dialog, GW_OWNER);
    const bool overOwner = owner != nullptr && IsWindowVisible(owner) && !IsIconic(owner);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (!GetMonitorInfoW(MonitorFromWindow(overOwner ? owner : dialog, MONITOR_DEFAULTTONEAREST),
                         &monitor)) {
        return;
    }
    const RECT work = monitor.rcWork;
    RECT around = work;
    RECT self{};
    if (!GetWindowRect(dialog, &self) || (overOwner && !GetWindowRect(owner, &around))) {
        return;
    }
    const LONG width = self.right - self.left;
    const LONG height = self.bottom - self.top;
    LONG x = around.left + (around.right - around.left - width) / 2;
    LONG y = around.top + (around.bottom - around.top - height) / 2;
    x = x + width > work.right ? work.right - width : x;
    y = y + height > work.bottom ? work.bottom - height : y;
    x = x < work.left ? work.left : x;
    y = y < work.top ? work.top : y;
    SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

} // namespace

// The Windows form of a dialog's window: a real dialog of the system, built from the template of
// the same number in the program's resources, whose dialog procedure hands every message to the
// message maps.
class CDialogEx::Window {
public:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    CDialogEx* m_pParent = nullptr;
    bool m_modal = false;
    // The dialog's window, null while it does not exist.
    HWND m_hWnd = nullptr;
};

void DDX_Text(CDataExchange* pDX, int nIDC, CString& value) {
    const HWND edit = GetDlgItem(pDX->m_pDlgWnd->GetSafeHwnd(), nIDC);
    ASSERT(edit != nullptr);
    if (edit == nullptr) {
        return;
    }
    if (!pDX->m_bSaveAndValidate) {
        SetWindowTextW(edit, Wide(value.GetString()));
        return;
    }
    const int length = GetWindowTextLengthW(edit);
    std::u16string text(static_cast<size_t>(length) + 1, u'\0');
    const int copied = GetWindowTextW(edit, reinterpret_cast<wchar_t*>(text.data()), length + 1);
    text.resize(static_cast<size_t>(copied > 0 ? copied : 0));
    value = CString(text);
}

void DDX_Control(CDataExchange* pDX, int nIDC, CProgressCtrl& control) {
    if (control.GetSafeHwnd() == nullptr) {
        const HWND bar = GetDlgItem(pDX->m_pDlgWnd->GetSafeHwnd(), nIDC);
        control.Attach(reinterpret_cast<HPROGRESS__*>(bar));
    }
}

HICON AfxLoadIcon(UINT nIDResource) {
    return LoadIconW(ProgramModule(), MAKEINTRESOURCEW(nIDResource));
}

CDialogEx::CDialogEx(UINT nIDTemplate, CDialogEx* pParent)
    : m_nIDTemplate(nIDTemplate), m_window(std::make_unique<Window>()) {
    m_window->m_pParent = pParent;
}

CDialogEx::~CDialogEx() {
    // A modeless dialog still open goes with its object; a modal one has ended by now.
    if (m_window->m_hWnd != nullptr && !m_window->m_modal) {
        DestroyWindow(m_window->m_hWnd);
    }
}

HWND CDialogEx::GetSafeHwnd() const {
    return m_window->m_hWnd;
}

// The system's dialog manager calls this for every message of the dialog: a message that a map
// names is handled there and its result goes back through DWLP_MSGRESULT; every other one is left
// to the dialog manager's defaults (FALSE), which is the base dialog's default handling.
INT_PTR CALLBACK CDialogEx::Window::DialogProc(HWND window, UINT message, WPARAM wParam,
                                               LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* dialog = reinterpret_cast<CDialogEx*>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        dialog->m_window->m_hWnd = window;
        const BOOL focusDefault = dialog->OnInitDialog();
        CentreOnOpening(window);
        return focusDefault;
    }
    auto* dialog = reinterpret_cast<CDialogEx*>(GetWindowLongPtrW(window, DWLP_USER));
    if (dialog == nullptr) {
        return FALSE;
    }
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, DWLP_USER, 0);
        dialog->m_window->m_hWnd = nullptr;
        return FALSE;
    }
    const AFX_MSGMAP_ENTRY* entry = dialog->FindEntry(message, wParam);
    if (entry == nullptr) {
        return FALSE;
    }
    const LRESULT result = entry->pfn(dialog, wParam, lParam);
    SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
    return TRUE;
}

intptr_t CDialogEx::DoModal() {
    m_window->m_modal = true;
    const CDialogEx* parent = m_window->m_pParent;
    const HWND owner = parent != nullptr ? parent->GetSafeHwnd() : nullptr;
    return DialogBoxParamW(ProgramModule(), MAKEINTRESOURCEW(m_nIDTemplate), owner,
                           &Window::DialogProc, reinterpret_cast<LPARAM>(this));
}

BOOL CDialogEx::Create() {
    m_window->m_modal = false;
    const CDialogEx* parent = m_window->m_pParent;
    const HWND owner = parent != nullptr ? parent->GetSafeHwnd() : nullptr;
    const HWND window = CreateDialogParamW(ProgramModule(), MAKEINTRESOURCEW(m_nIDTemplate), owner,
                                           &Window::DialogProc, reinterpret_cast<LPARAM>(this));
    if (window == nullptr) {
        return FALSE;
    }
    ShowWindow(window, SW_SHOW);
    return TRUE;
}

void CDialogEx::EndDialog(int nResult) {
    const HWND window = GetSafeHwnd();
    if (window == nullptr) {
        return;
    }
    if (m_window->m_modal) {
        ::EndDialog(window, nResult);
    } else {
        DestroyWindow(window);
    }
}

void CDialogEx::SetDlgItemText(int nID, const char16_t* lpszString) {
    ::SetDlgItemTextW(GetSafeHwnd(), nID, Wide(lpszString));
}

BOOL CDialogEx::ShutdownBlockReasonCreate(const char16_t* pwszReason) {
    return ::ShutdownBlockReasonCreate(GetSafeHwnd(), Wide(pwszReason));
}

BOOL CDialogEx::ShutdownBlockReasonDestroy() {
    return ::ShutdownBlockReasonDestroy(GetSafeHwnd());
}

CMenu* CDialogEx::GetSystemMenu(BOOL bRevert) {
    const HMENU menu = ::GetSystemMenu(GetSafeHwnd(), bRevert);
    if (menu == nullptr) {
        return nullptr;
    }
    m_systemMenu.m_hMenu = menu;
    return &m_systemMenu;
}

int CDialogEx::MessageBox(const char16_t* lpszText, const char16_t* lpszCaption, UINT nType) {
    const std::wstring name = lpszCaption == nullptr ? ApplicationName() : std::wstring();
    return ::MessageBoxW(GetSafeHwnd(), Wide(lpszText),
                         lpszCaption == nullptr ? name.c_str() : Wide(lpszCaption), nType);
}

void CDialogEx::DoDataExchange(CDataExchange* /*pDX*/) {}

void CDialogEx::OnSysCommand(UINT nID, LPARAM lParam) {
    DefWindowProcW(GetSafeHwnd(), WM_SYSCOMMAND, nID, lParam);
}

void CDialogEx::SetIcon(HICON hIcon, BOOL bBigIcon) {
    SendMessageW(GetSafeHwnd(), WM_SETICON, bBigIcon ? ICON_BIG : ICON_SMALL,
                 reinterpret_cast<LPARAM>(hIcon));
}
