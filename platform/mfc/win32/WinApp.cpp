#include "mfc/WinApp.h"

#include <windows.h>

BOOL CWinApp::InitInstance() {
    // No arguments for the restarted program: it starts as a user would start it.
    if ((m_dwRestartManagerSupportFlags & AFX_RESTART_MANAGER_SUPPORT_RESTART) != 0) {
        RegisterApplicationRestart(nullptr, 0);
    }
    return TRUE;
}
