// The application object's registration, the same in both forms: the one instance is what
// AfxGetApp finds. Each form has its own InitInstance.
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

CWinApp* AfxGetApp() {
    return g_application;
}
