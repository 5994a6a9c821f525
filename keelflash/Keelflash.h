// The application object of Keelflash: its one job is to show the upgrade window modally and to
// end the program when that window closes.
#pragma once

#include "WinTypes.h"

class QWidget;

class CKeelflashApp {
public:
    CKeelflashApp();
    virtual ~CKeelflashApp();
    CKeelflashApp(const CKeelflashApp&) = delete;
    CKeelflashApp& operator=(const CKeelflashApp&) = delete;

    // Called once by the entry point after the framework's own set-up; always FALSE, so that
    // no message loop follows the dialog.
    virtual BOOL InitInstance();

    QWidget* m_pMainWnd = nullptr;
};

extern CKeelflashApp theApp;
