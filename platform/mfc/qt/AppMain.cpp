// The framework's entry point in the Qt form: the application object's start-up on a
// QApplication, with the requests from outside to end the program put to its main window.
#include "mfc/DialogEx.h"
#include "mfc/WinApp.h"
#include "mfc/qt/EndRequestWatcher.h"

#include <QApplication>

int main(int argc, char** argv) {
    // Before Qt or any library starts a thread of its own.
    BlockEndSignals();
    CWinApp* app = AfxGetApp();
    if (app == nullptr) {
        return 1;
    }
    if (const int status = app->ParseCommandLine(argc, argv); status >= 0) {
        return status;
    }

    // No application name is set, so Qt takes it from the executable's file name, as the Windows
    // framework does: it is the title of a message box without a caption of its own.
    QApplication application(argc, argv);
    const EndRequestWatcher endRequests(
        [app] { return app->m_pMainWnd != nullptr ? app->m_pMainWnd->GetSafeHwnd() : nullptr; });
    int status = 0;
    if (app->InitInstance()) {
        status = QApplication::exec();
    }
    return endRequests.ExitStatus() != 0 ? endRequests.ExitStatus() : status;
}
