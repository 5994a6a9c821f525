// The dialog base of the program's windows: a dialog built from the template of its number in the
// program's resources, with the services its subclasses are written against (message maps, data
// exchange, the window menu, a message box owned by the dialog, the window's icons). The program's
// code sees only the framework's own types here, so that it is the same for every form of this
// layer; the window itself belongs to the form (mfc/qt/DialogWindow.h for Qt, a real dialog of the
// system on Windows).
#pragma once

#include "mfc/AfxMenu.h"
#include "mfc/AfxMessageMap.h"
#include "mfc/AfxString.h"
#include "mfc/ProgressCtrl.h"
#include "user32/User32.h"
#include "wintypes/WinTypes.h"

#include <cstdint>
#include <memory>

class CDialogEx;

// Which way a data exchange goes: from the controls into the members (save) or back.
struct CDataExchange {
    BOOL m_bSaveAndValidate;
    CDialogEx* m_pDlgWnd;
};

// A text member against an edit control, both ways, no validation.
void DDX_Text(CDataExchange* pDX, int nIDC, CString& value);
// Attaches a progress member to its control on the first exchange.
void DDX_Control(CDataExchange* pDX, int nIDC, CProgressCtrl& control);

// An icon of the program's resources, as the application object loads it: shared, never
// destroyed (in the Qt form with every size it was drawn in); null for an unknown number.
HICON AfxLoadIcon(UINT nIDResource);

class CDialogEx {
public:
    // The dialog's window is owned by pParent's, when there is one.
    explicit CDialogEx(UINT nIDTemplate, CDialogEx* pParent = nullptr);
    virtual ~CDialogEx();
    CDialogEx(const CDialogEx&) = delete;
    CDialogEx& operator=(const CDialogEx&) = delete;

    // Builds the window, runs OnInitDialog and runs the modal loop until the dialog ends; the value
    // given to EndDialog (IDOK, IDCANCEL), -1 when the dialog could not be created (no such
    // template).
    intptr_t DoModal();
    // The same without the modal loop: the window is shown and the call returns; the caller's
    // message loop serves it.
    BOOL Create();
    void EndDialog(int nResult);

    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);
    void SetDlgItemText(int nID, const char16_t* lpszString);

    // The reason Windows shows for this window on its screen of programs that prevent the end of
    // the session, while the window refuses it; Destroy takes it back. Linux session managers show
    // none, so there they keep nothing.
    BOOL ShutdownBlockReasonCreate(const char16_t* pwszReason);
    BOOL ShutdownBlockReasonDestroy();

    // The window's own system menu; null when it has none. Linux window managers offer programs no
    // system menu to extend: there the dialog's context menu (right click, the menu key) stands in
    // for it, created with its standard item on first use.
    CMenu* GetSystemMenu(BOOL bRevert);

    // Without a caption of its own the box carries the application's name, the executable's file
    // name without its extension, as the framework does. The Qt form knows MB_OK only.
    int MessageBox(const char16_t* lpszText, const char16_t* lpszCaption = nullptr,
                   UINT nType = MB_OK);

    // Runs the handler that the message maps name for the message; 0 when none does.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    // The handle that the worker's SendMessage takes, from any thread; null on Windows while the
    // window does not exist.
    HWND GetSafeHwnd() const;

    // The form's window of this dialog.
    class Window;
    Window& GetWindow() const { return *m_window; }

protected:
    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;

    virtual BOOL OnInitDialog();
    virtual void DoDataExchange(CDataExchange* pDX);
    // Enter on the default button and IDOK: exchange from the controls, then end with IDOK.
    virtual void OnOK();
    // Esc, IDCANCEL, the close box and Alt+F4: end with IDCANCEL.
    virtual void OnCancel();
    // SC_CLOSE closes the window; on Windows every command goes to the system's default handling.
    void OnSysCommand(UINT nID, LPARAM lParam);
    void SetIcon(HICON hIcon, BOOL bBigIcon);

private:
    // The first entry of the message maps, from the most derived class down, that takes the
    // message; null when none does.
    const AFX_MSGMAP_ENTRY* FindEntry(UINT message, WPARAM wParam) const;

    UINT m_nIDTemplate;
    std::unique_ptr<Window> m_window;
    CMenu m_systemMenu;
};
