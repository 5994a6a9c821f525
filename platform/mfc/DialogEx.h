// The dialog base of the program's windows: a dialog built from a template of the program's
// resources, with the services its subclasses are written against (message maps, data exchange,
// the window menu, a message box owned by the dialog, the window's icons). The program's code sees
// only the framework's own types here; the window itself belongs to the platform's form of this
// layer (DialogWindow.h for Qt).
#pragma once

#include "AfxMenu.h"
#include "AfxMessageMap.h"
#include "AfxString.h"
#include "ProgressCtrl.h"
#include "User32.h"
#include "WinTypes.h"

#include <cstdint>
#include <functional>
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

// An icon of the program's resources, as the application object loads it: shared, every size it
// was drawn in, never destroyed; null for an unknown number.
struct HICON__;
using HICON = HICON__*;
HICON AfxLoadIcon(UINT nIDResource);

class CDialogEx : public MessageTarget {
public:
    // The dialog's window is a separate window owned by pParent's, when there is one.
    explicit CDialogEx(UINT nIDTemplate, CDialogEx* pParent = nullptr);
    ~CDialogEx() override;

    // Builds the window, runs OnInitDialog and runs the modal loop until the dialog ends;
    // the value given to EndDialog (IDOK, IDCANCEL), -1 when there is no such template.
    intptr_t DoModal();
    // The same without the modal loop: the window is shown and the call returns.
    BOOL Create();
    void EndDialog(int nResult);

    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);
    void SetDlgItemText(int nID, const char16_t* lpszString);

    // The reason Windows shows on its screen of programs that prevent the end of the session;
    // Linux session managers show none, so here they keep nothing.
    BOOL ShutdownBlockReasonCreate(const char16_t* /*pwszReason*/) { return TRUE; }
    BOOL ShutdownBlockReasonDestroy() { return TRUE; }

    // Linux window managers offer programs no system menu to extend; the dialog's context menu
    // (right click, the menu key) stands in for it. Created with its standard item on first use.
    CMenu* GetSystemMenu(BOOL bRevert);

    // MB_OK only. Without a caption of its own the box carries the application's name, which is
    // taken from the executable's file name, as the Windows framework does.
    int MessageBox(const char16_t* lpszText, const char16_t* lpszCaption = nullptr,
                   UINT nType = MB_OK);

    // Runs the handler that the message maps name for the message; 0 when none does.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // The handle that SendMessage takes, from any thread: here the dialog itself.
    HWND GetSafeHwnd() { return this; }

    // The platform's window of this dialog (DialogWindow.h).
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
    void OnSysCommand(UINT nID, LPARAM lParam);
    void SetIcon(HICON hIcon, BOOL bBigIcon);

    void PostToOwner(std::function<void()> call) override;

private:
    friend class Window;
    bool BuildWindow();

    UINT m_nIDTemplate;
    bool m_built = false;
    int m_nModalResult = IDCANCEL;
    std::unique_ptr<Window> m_window;
    CMenu m_systemMenu;
};
