#include "Keelflash.h"

#include "KeelflashDlg.h"
#include "package/FlashImage.h"

#include <cstdio>
#include <cstring>

// Static construction: the application object, then the flash image, both from this file and in
// this order. g_upgradeResult, an empty text defined with the worker, is constructed by the worker
// library's own initialiser, which the linker runs after this file's; nothing observes the
// difference, since constructing an empty text has no effect on anything else, and at exit it is
// destroyed before theApp all the same.
CKeelflashApp theApp;

namespace {

// The flash image buffer exists for the life of the process. A failed allocation is not
// reported here: it shows up as "内存空间不足" each time an upgrade is started.
const bool g_flashImageAllocated = (AllocateFlashImage(), true);

constexpr char USAGE[] = "Usage: Keelflash [PACKAGE]\n"
                         "       Keelflash --version\n"
                         "Opens the upgrade window. PACKAGE is the upgrade package to read when\n"
                         "升级 is pressed; without it, \"Velmo905pro升级包.HEX\" in the current\n"
                         "directory.\n";

} // namespace

// Restart alone: no recovery, autosave or reopened files, since the program keeps nothing.
CKeelflashApp::CKeelflashApp() {
    m_dwRestartManagerSupportFlags = AFX_RESTART_MANAGER_SUPPORT_RESTART;
}

CKeelflashApp::~CKeelflashApp() = default;

// -1 to go on to the window; otherwise the exit status. The framework asks before its window
// system starts, so that --version and --help need no display.
int CKeelflashApp::ParseCommandLine(int argc, char** argv) {
    bool optionsEnded = false;
    int paths = 0;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!optionsEnded && std::strcmp(arg, "--") == 0) {
            optionsEnded = true;
        } else if (!optionsEnded && std::strcmp(arg, "--version") == 0) {
            std::printf("Keelflash %s\n", KEELFLASH_VERSION);
            return 0;
        } else if (!optionsEnded &&
                   (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0)) {
            std::fputs(USAGE, stdout);
            return 0;
        } else if (!optionsEnded && std::strcmp(arg, "-session") == 0 && i + 1 < argc) {
            ++i; // a session manager restoring the program: the framework's own option
        } else if (!optionsEnded && arg[0] == '-' && arg[1] != '\0') {
            std::fprintf(stderr, "Keelflash: unknown option '%s'\n%s", arg, USAGE);
            return 1;
        } else if (++paths > 1) {
            std::fprintf(stderr, "Keelflash: one package at most\n%s", USAGE);
            return 1;
        } else {
            m_strPackagePath = arg;
        }
    }
    return -1;
}

BOOL CKeelflashApp::InitInstance() {
    // The framework's own initialisation; its result changes nothing here.
    CWinApp::InitInstance();
    CKeelflashDlg dlg;
    dlg.SetPackagePath(m_strPackagePath);
    m_pMainWnd = &dlg;
    // The outcome (IDOK, IDCANCEL, -1) changes nothing: the program ends either way.
    dlg.DoModal();
    m_pMainWnd = nullptr;
    return FALSE;
}
