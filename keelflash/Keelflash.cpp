#include "Keelflash.h"

#include "FlashImage.h"
#include "KeelflashDlg.h"

#include <QApplication>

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

// The version block, where `readelf -p .keelflash.version Keelflash` finds it.
[[gnu::used, gnu::section(".keelflash.version")]] const char kVersionBlock[] =
    "FileDescription=Keelflash\n"
    "InternalName=Keelflash\n"
    "OriginalFilename=Keelflash\n"
    "FileVersion=" KEELFLASH_VERSION "\n"
    "ProductVersion=" KEELFLASH_VERSION "\n";

} // namespace

// The restart-manager flags of the Windows build have no counterpart here; the constructor has
// nothing else to do.
CKeelflashApp::CKeelflashApp() = default;

CKeelflashApp::~CKeelflashApp() = default;

BOOL CKeelflashApp::InitInstance() {
    CKeelflashDlg dlg;
    m_pMainWnd = &dlg;
    // The outcome (IDOK, IDCANCEL, -1) changes nothing: the program ends either way.
    dlg.DoModal();
    m_pMainWnd = nullptr;
    return FALSE;
}

// The framework's entry point. No application name is set, so Qt takes it from the executable's
// file name ("Keelflash"), which is also the busy message box's title.
int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral(KEELFLASH_VERSION));
    if (!theApp.InitInstance())
        return 0;
    return QApplication::exec();
}
