/*
 * The latest constructed CWinApp registers itself for AfxGetApp, which returns null when none is
 * registered.
 */
#include "WinApp.h"

namespace {

CWinApp* g_application = nullptr;

} // namespace

CWinApp::CWinApp() {
    g_application = this;
}

CWinApp::~CWinApp() {
    // An older instance must not unregister a newer one.
    if (g_application == this)
        g_application = nullptr;
}

int CWinApp::ParseCommandLine(int /*argc*/, char** /*argv*/) {
    return -1;
}

BOOL CWinApp::InitInstance() {
    return TRUE;
}

CWinApp* AfxGetApp() {
    return g_application;
}
