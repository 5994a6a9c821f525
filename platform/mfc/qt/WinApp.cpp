#include "mfc/WinApp.h"

// Linux has no restart manager: the flags ask for nothing here (win32/WinApp.cpp registers).
BOOL CWinApp::InitInstance() {
    return TRUE;
}
