// The resource script: the two dialog templates, the string table and the program icon.
#include "mfc/qt/ModuleResources.h"

#include "Resource.h"

#include <QString>
#include <array>

namespace {

// IDD_KEELFLASH_DIALOG: the upgrade window. The template order is the tab order.
constexpr std::array<ControlTemplate, 4> UPGRADE_DIALOG_CONTROLS{{
    {IDC_UPGRADE, "IDC_UPGRADE", ControlKind::PushButton, "升级", 0, 15, 16, 50, 14, true, false},
    {IDC_STATIC, "IDC_STATIC", ControlKind::GroupBox, "", 0, 7, 5, 308, 56, false, false},
    // Disabled, so that the user can neither type into it nor select its text.
    {IDC_STATUS, "IDC_STATUS", ControlKind::Edit, "", 0, 74, 16, 232, 14, true, true},
    {IDC_PROGRESS, "IDC_PROGRESS", ControlKind::Progress, "", 0, 14, 39, 292, 14, false, false},
}};

constexpr DialogTemplate UPGRADE_DIALOG{
    IDD_KEELFLASH_DIALOG,   "Velmo905 Pro 升级软件V1.0", 322, 69, 9, true, true,
    UPGRADE_DIALOG_CONTROLS};

// IDD_ABOUTBOX. The comma in the version line is the full-width one.
constexpr std::array<ControlTemplate, 3> ABOUT_BOX_CONTROLS{{
    {IDC_STATIC, "IDC_STATIC", ControlKind::StaticIcon, "", IDR_MAINFRAME, 14, 14, 21, 20, false,
     false},
    {IDC_STATIC, "IDC_STATIC", ControlKind::StaticText, "Keelflash，1.0 版", 0, 42, 14, 114, 8,
     false, false},
    {IDOK, "IDOK", ControlKind::DefPushButton, "确定", 0, 113, 41, 50, 14, true, false},
}};

constexpr DialogTemplate ABOUT_BOX{IDD_ABOUTBOX, "关于 Keelflash",  170, 62, 9, false,
                                   false,        ABOUT_BOX_CONTROLS};

} // namespace

// Q_INIT_RESOURCE declares the initialiser at the enclosing namespace, so this is no member of
// the anonymous one.
static void InitResourcesOnce() {
    // The compiled resource file lives in a static library; naming its initialiser here is
    // what makes the linker keep it.
    static const bool done = [] {
        Q_INIT_RESOURCE(Keelflash);
        return true;
    }();
    (void)done;
}

const DialogTemplate* FindDialogTemplate(unsigned id) {
    switch (id) {
    case IDD_KEELFLASH_DIALOG:
        return &UPGRADE_DIALOG;
    case IDD_ABOUTBOX:
        return &ABOUT_BOX;
    default:
        return nullptr;
    }
}

QString LoadResourceString(unsigned id) {
    switch (id) {
    case IDS_ABOUTBOX:
        return QString::fromUtf8("关于 Keelflash(&A)...");
    default:
        return {};
    }
}

QIcon LoadResourceIcon(unsigned id) {
    InitResourcesOnce();
    switch (id) {
    case IDR_MAINFRAME:
        return QIcon(QStringLiteral(":/IDR_MAINFRAME.png"));
    default:
        return {};
    }
}
