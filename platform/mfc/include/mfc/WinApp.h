// The framework's application object: the program derives its one application class from
// CWinApp and defines a single global instance, which registers itself; the framework's entry
// point (AppMain.cpp in the Qt form) then starts it. The program defines no main of its own.
#pragma once

#include "user32/User32.h"
#include "wintypes/WinTypes.h"

class CDialogEx;

// Restart-manager support: the system may restart the program after it ended it (an update, a
// hang, a crash).
constexpr DWORD AFX_RESTART_MANAGER_SUPPORT_RESTART = 0x01;

class CWinApp {
public:
    CWinApp();
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // The command line (argv[1] on, in the system's own bytes), read before the window system
    // starts, so that an answer on the terminal needs no display: -1 goes on to InitInstance;
    // any other value ends the program at once with that exit status. The base takes nothing.
    virtual int ParseCommandLine(int argc, char** argv);

    // The program's start-up, once, on the main thread; TRUE runs the message loop after it,
    // FALSE ends the program. The base registers the program with the system's restart manager
    // as m_dwRestartManagerSupportFlags asks (Windows; Linux has none) and returns TRUE.
    virtual BOOL InitInstance();

    // AFX_RESTART_MANAGER_SUPPORT_* flags; none by default.
    DWORD m_dwRestartManagerSupportFlags = 0;

    // The main window while it is open: the window that is asked whether the program may end.
    CDialogEx* m_pMainWnd = nullptr;
};

// The application object; null before it is constructed.
CWinApp* AfxGetApp();
