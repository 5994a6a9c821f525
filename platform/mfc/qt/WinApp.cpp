#include "mfc/WinApp.h"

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

// Linux has no restart manager: the flags ask for nothing here (win32/WinApp.cpp registers).
BOOL CWinApp::InitInstance() {
    return TRUE;
}

CWinApp* AfxGetApp() {
    return g_application;
}
