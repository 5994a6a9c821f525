// The dialog base of the program's windows, Windows form: a real dialog of the system, built
// from the template of the same number in the program's resources, whose dialog procedure hands
// every message to the message maps. The interface is that of the Qt form (../DialogEx.h), so the
// program's code is the same for both; the dialog's handle is what the worker's SendMessage
// takes.
#pragma once

#include "AfxMenu.h"
#include "AfxMessageMap.h"
#include "AfxString.h"
#include "ProgressCtrl.h"
#include "User32.h"
#include "WinTypes.h"

#include <cstdint>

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

// An icon of the program's resources, as the application object loads it (LoadIcon: shared,
// never destroyed); null for an unknown number.
HICON AfxLoadIcon(UINT nIDResource);

class CDialogEx {
public:
    // The dialog's window is owned by pParent's, when there is one.
    explicit CDialogEx(UINT nIDTemplate, CDialogEx* pParent = nullptr);
    virtual ~CDialogEx();
    CDialogEx(const CDialogEx&) = delete;
    CDialogEx& operator=(const CDialogEx&) = delete;

    // DialogBoxParam over the template: OnInitDialog runs inside WM_INITDIALOG, the system's
    // modal loop runs until EndDialog; the value given to EndDialog, -1 when the dialog could not
    // be created (no such template).
    intptr_t DoModal();
    // CreateDialogParam: the window is shown and the call returns; the caller's message loop
    // serves it.
    BOOL Create();
    void EndDialog(int nResult);

    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);
    void SetDlgItemText(int nID, const char16_t* lpszString);

    // The reason Windows shows for this window on its screen of programs that prevent the end of
    // the session, while the window refuses it; Destroy takes it back.
    BOOL ShutdownBlockReasonCreate(const char16_t* pwszReason);
    BOOL ShutdownBlockReasonDestroy();

    // The window's own system menu; null when it has none.
    CMenu* GetSystemMenu(BOOL bRevert);

    // A system message box owned by the dialog. Without a caption of its own the box carries the
    // application's name, the executable's file name without its extension, as the framework
    // does.
    int MessageBox(const char16_t* lpszText, const char16_t* lpszCaption = nullptr,
                   UINT nType = MB_OK);

    // Runs the handler that the message maps name for the message; 0 when none does.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    // The dialog's window, null while it does not exist.
    HWND GetSafeHwnd() const { return m_hWnd; }
    HWND m_hWnd = nullptr;

protected:
    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;

    virtual BOOL OnInitDialog();
    virtual void DoDataExchange(CDataExchange* pDX);
    // Enter on the default button and IDOK: exchange from the controls, then end with IDOK.
    virtual void OnOK();
    // Esc, IDCANCEL, the close box and Alt+F4: end with IDCANCEL.
    virtual void OnCancel();
    // Every command the dialog does not take itself goes to the system's default handling.
    void OnSysCommand(UINT nID, LPARAM lParam);
    void SetIcon(HICON hIcon, BOOL bBigIcon);

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    const AFX_MSGMAP_ENTRY* FindEntry(UINT message, WPARAM wParam) const;

    UINT m_nIDTemplate;
    CDialogEx* m_pParent;
    bool m_modal = false;
    CMenu m_systemMenu;
};
