#include "mfc/WinApp.h"

#include <windows.h>

namespace {

CWinApp* g_application = nullptr;

} // namespace

CWinApp::CWinApp() {
    g_application = this;
}

CWinApp::~CWinApp() {
    if (g_application == this) {
        g_application = nullptr;
    }
}

int CWinApp::ParseCommandLine(int /*argc*/, char** /*argv*/) {
    return -1;
}

BOOL CWinApp::InitInstance() {
    // No arguments for the restarted program: it starts as a user would start it.
    if ((m_dwRestartManagerSupportFlags & AFX_RESTART_MANAGER_SUPPORT_RESTART) != 0) {
        RegisterApplicationRestart(nullptr, 0);
    }
    return TRUE;
}

CWinApp* AfxGetApp() {
    return g_application;
}
