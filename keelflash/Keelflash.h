// The application object of Keelflash: its one job is to show the upgrade window modally and to
// end the program when that window closes.
#pragma once

#include "User32.h"
#include "WinTypes.h"

#include <string>

class CKeelflashApp {
public:
    CKeelflashApp();
    virtual ~CKeelflashApp();
    CKeelflashApp(const CKeelflashApp&) = delete;
    CKeelflashApp& operator=(const CKeelflashApp&) = delete;

    // Called once by the entry point after the framework's own set-up; always FALSE, so that
    // no message loop follows the dialog.
    virtual BOOL InitInstance();

    // The window while it is open, null before and after.
    HWND m_pMainWnd = nullptr;
    // The package named on the command line (a desktop opens the program with the file), in the
    // system's own bytes; empty: the fixed name in the current directory.
    std::string m_strPackagePath;
};

extern CKeelflashApp theApp;
