#include "KeelflashDlg.h"

#include "AboutDlg.h"
#include "Kernel32.h"
#include "ModuleResources.h"
#include "PackageReader.h"
#include "PackageStatusText.h"
#include "UpgradeMessages.h"
#include "UpgradeWorker.h"
#include "res/Resource.h"

#include <cstdio>

#include <QMenu>
#include <QPushButton>

int32_t g_upgradeBusy = 0;

namespace {

constexpr UINT WM_SYSCOMMAND = 0x0112;

// One step per flash block of a run.
constexpr short UPGRADE_PROGRESS_RANGE = static_cast<short>(BLOCKS_PER_RUN);

QString Text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

} // namespace

CKeelflashDlg::CKeelflashDlg(QWidget* pParent)
    : CDialogEx(IDD_KEELFLASH_DIALOG, pParent), QtMessageTarget(this),
      m_hIcon(LoadResourceIcon(IDR_MAINFRAME)) {}

CKeelflashDlg::~CKeelflashDlg() = default;

LRESULT CKeelflashDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_UPGRADE_DONE:
        return OnUpgradeDone(wParam, lParam);
    case WM_UPGRADE_STEP:
        return OnUpgradeStep(wParam, lParam);
    case WM_QUERYENDSESSION:
        return OnQueryEndSession();
    case WM_ENDSESSION:
        OnEndSession(static_cast<BOOL>(wParam));
        return 0;
    case WM_SYSCOMMAND:
        OnSysCommand(static_cast<UINT>(wParam), lParam);
        return 0;
    default:
        return 0;
    }
}

void CKeelflashDlg::DoDataExchange(CDataExchange* pDX) {
    CDialogEx::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_STATUS, m_strStatus);
    DDX_Control(pDX, IDC_PROGRESS, m_progress);
}

BOOL CKeelflashDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();

    if (QMenu* pSysMenu = GetSystemMenu(FALSE); pSysMenu != nullptr) {
        const QString strAboutMenu = LoadResourceString(IDS_ABOUTBOX);
        Q_ASSERT(!strAboutMenu.isNull());
        if (!strAboutMenu.isEmpty()) {
            AppendMenu(pSysMenu, MF_SEPARATOR, 0, QString());
            AppendMenu(pSysMenu, MF_STRING, IDM_ABOUTBOX, strAboutMenu);
        }
    }

    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    auto* upgrade = qobject_cast<QPushButton*>(GetDlgItem(IDC_UPGRADE));
    connect(upgrade, &QPushButton::clicked, this, [this] { OnBnClickedUpgrade(); });
    return TRUE;
}

void CKeelflashDlg::OnSysCommand(UINT nID, LPARAM lParam) {
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout(this);
        dlgAbout.DoModal();
    } else {
        CDialogEx::OnSysCommand(nID, lParam);
    }
}

void CKeelflashDlg::ShowBusyMessage() {
    MessageBox(Text("升级中,请耐心等待"));
}

void CKeelflashDlg::OnBnClickedUpgrade() {
    if (g_upgradeBusy != 0) {
        ShowBusyMessage();
        return;
    }
    UpdateData(TRUE);

    m_progress.SetRange(0, UPGRADE_PROGRESS_RANGE);
    m_progress.SetPos(0);
    m_progress.SetStep(1);

    const PackageLoadResult result = m_strPackagePath.empty()
                                         ? LoadUpgradePackage()
                                         : LoadUpgradePackageFrom(m_strPackagePath.c_str()).result;
    if (result != PackageLoadResult::Whole) {
        // "内存空间不足", "升级包打开失败" or "升级包已经损坏,请重新下载".
        m_strStatus = Text(PackageStatusText(result));
        UpdateData(FALSE);
        return;
    }

    // "升级中,请耐心等待...", straight into the control: m_strStatus keeps its value until the
    // run ends.
    SetDlgItemText(IDC_STATUS, Text(PackageStatusText(PackageLoadResult::Whole)));
    g_upgradeBusy = 1;
    // The worker is handed this window instead of searching for it by caption, so that a second
    // copy of the program, with the same caption, never receives this run's messages.
    m_hWorkerThread =
        CreateThread(nullptr, 0, UpgradeWorker, static_cast<HWND>(this), 0, &m_workerThreadId);
    if (m_hWorkerThread == nullptr) {
        // No worker, so no done message will ever clear the flag.
        g_upgradeBusy = 0;
        m_strStatus = QString::fromStdU16String(std::u16string(UPGRADE_FAILED_TEXT));
        UpdateData(FALSE);
    }
}

LRESULT CKeelflashDlg::OnUpgradeStep(WPARAM /*wParam*/, LPARAM /*lParam*/) {
    m_progress.StepIt();
    return 0;
}

LRESULT CKeelflashDlg::OnUpgradeDone(WPARAM /*wParam*/, LPARAM /*lParam*/) {
    m_strStatus = QString::fromStdU16String(g_upgradeResult);
    UpdateData(FALSE);
    // The worker is still inside its SendMessage of this very message: closing the handle must
    // not wait for the thread, and does not.
    CloseHandle(m_hWorkerThread);
    m_hWorkerThread = nullptr;
    g_upgradeBusy = 0;
    return 0;
}

BOOL CKeelflashDlg::OnQueryEndSession() {
    return g_upgradeBusy == 0 ? TRUE : FALSE;
}

void CKeelflashDlg::OnEndSession(BOOL bEnding) {
    if (bEnding == FALSE || g_upgradeBusy == 0)
        return;
    std::fprintf(stderr,
                 "Keelflash: the upgrade was stopped after %d of %d blocks; the device is "
                 "half-written and needs a new upgrade\n",
                 m_progress.GetPos(), static_cast<int>(UPGRADE_PROGRESS_RANGE));
}

void CKeelflashDlg::reject() {
    if (g_upgradeBusy != 0) {
        ShowBusyMessage();
        return;
    }
    CDialogEx::reject();
}
