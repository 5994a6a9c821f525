// The framework's entry point in the Windows form: the common controls, then the application
// object's start-up, and a message loop when InitInstance asks for one. The requests from outside
// to end the program need no watcher of ours here: the system itself sends the main window
// WM_QUERYENDSESSION and WM_ENDSESSION, and a console's signals do not reach a window program.
#include "mfc/WinApp.h"

#include "text/Wide.h"

#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <string>
#include <vector>

namespace {

// The command line as the program's code takes it everywhere: UTF-8 (the file layer widens
// paths again), so that a path in any script reaches the package reader unchanged.
int ParseWideCommandLine(CWinApp& app) {
    int argc = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (wide == nullptr) {
        return app.ParseCommandLine(0, nullptr);
    }
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.push_back(text::Utf8OfWide(wide[i]));
    }
    LocalFree(wide);
    std::vector<char*> pointers;
    for (std::string& argument : arguments) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    return app.ParseCommandLine(argc, pointers.data());
}

} // namespace

int WINAPI wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, PWSTR /*commandLine*/,
                    int /*show*/) {
    CWinApp* app = AfxGetApp();
    if (app == nullptr) {
        return 1;
    }
    if (const int status = ParseWideCommandLine(*app); status >= 0) {
        return status;
    }

    // The common controls the dialogs use (the progress bar among them), before any window.
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&controls);

    if (!app->InitInstance()) {
        return 0;
    }
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}
