// The application object of Keelflash: its one job is to show the upgrade window modally and to
// end the program when that window closes.
#pragma once

#include "mfc/WinApp.h"
#include "wintypes/WinTypes.h"

#include <string>

class CKeelflashApp : public CWinApp {
public:
    CKeelflashApp();
    ~CKeelflashApp() override;

    // `Keelflash [PACKAGE]`, `--version`, `--help`: a desktop opens the program with the file.
    int ParseCommandLine(int argc, char** argv) override;

    // Called once by the framework after its own set-up; always FALSE, so that no message loop
    // follows the dialog.
    BOOL InitInstance() override;

    // The package named on the command line, in the system's own bytes; empty: the fixed name
    // in the current directory.
    std::string m_strPackagePath;
};

extern CKeelflashApp theApp;
