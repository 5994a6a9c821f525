#include "KeelflashDlg.h"

#include "AboutDlg.h"
#include "kernel32/Kernel32.h"
#include "link/UpgradeMessages.h"
#include "link/UpgradeWorker.h"
#include "mfc/Afx.h"
#include "orvusb/OrvUSBDevAdvExt.h"
#include "package/PackageReader.h"
#include "package/PackageStatusText.h"
#include "res/Resource.h"

#include <cstdio>

int32_t g_upgradeBusy = 0;

namespace {

// One step per flash block of a run.
constexpr short UPGRADE_PROGRESS_RANGE = static_cast<short>(BLOCKS_PER_RUN);

} // namespace

CKeelflashDlg::CKeelflashDlg(CDialogEx* pParent)
    : CDialogEx(IDD_KEELFLASH_DIALOG, pParent), m_hIcon(AfxLoadIcon(IDR_MAINFRAME)) {}

CKeelflashDlg::~CKeelflashDlg() = default;

BEGIN_MESSAGE_MAP(CKeelflashDlg, CDialogEx)
ON_MESSAGE(WM_UPGRADE_DONE, &CKeelflashDlg::OnUpgradeDone)
ON_MESSAGE(WM_UPGRADE_STEP, &CKeelflashDlg::OnUpgradeStep)
ON_WM_SYSCOMMAND()
ON_BN_CLICKED(IDC_UPGRADE, &CKeelflashDlg::OnBnClickedUpgrade)
ON_WM_QUERYENDSESSION()
ON_WM_ENDSESSION()
END_MESSAGE_MAP()

void CKeelflashDlg::DoDataExchange(CDataExchange* pDX) {
    CDialogEx::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_STATUS, m_strStatus);
    DDX_Control(pDX, IDC_PROGRESS, m_progress);
}

BOOL CKeelflashDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();

    if (CMenu* pSysMenu = GetSystemMenu(FALSE); pSysMenu != nullptr) {
        CString strAboutMenu;
        const BOOL bNameValid = strAboutMenu.LoadString(IDS_ABOUTBOX);
        ASSERT(bNameValid);
        (void)bNameValid;
        if (!strAboutMenu.IsEmpty()) {
            pSysMenu->AppendMenu(MF_SEPARATOR);
            pSysMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, strAboutMenu);
        }
    }

    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);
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
    MessageBox(u"升级中,请耐心等待");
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
        m_strStatus = PackageStatusText(result);
        UpdateData(FALSE);
        return;
    }

    // "升级中,请耐心等待...", straight into the control: m_strStatus keeps its value until the
    // run ends. It is also what Windows shows as the reason this window refuses the end of the
    // session meanwhile.
    const CString running(PackageStatusText(PackageLoadResult::Whole));
    SetDlgItemText(IDC_STATUS, running);
    ShutdownBlockReasonCreate(running);
    g_upgradeBusy = 1;
    // The worker is handed this window instead of searching for it by caption, so that a second
    // copy of the program, with the same caption, never receives this run's messages.
    m_hWorkerThread = CreateThread(nullptr, 0, UpgradeWorker, GetSafeHwnd(), 0, &m_workerThreadId);
    if (m_hWorkerThread == nullptr) {
        // No worker, so no done message will ever clear the flag.
        g_upgradeBusy = 0;
        ShutdownBlockReasonDestroy();
        m_strStatus = UPGRADE_FAILED_TEXT;
        UpdateData(FALSE);
    }
}

LRESULT CKeelflashDlg::OnUpgradeStep(WPARAM /*wParam*/, LPARAM /*lParam*/) {
    m_progress.StepIt();
    return 0;
}

LRESULT CKeelflashDlg::OnUpgradeDone(WPARAM /*wParam*/, LPARAM /*lParam*/) {
    m_strStatus = g_upgradeResult;
    UpdateData(FALSE);
    // The worker is still inside its SendMessage of this very message: closing the handle must
    // not wait for the thread, and does not.
    CloseHandle(m_hWorkerThread);
    m_hWorkerThread = nullptr;
    g_upgradeBusy = 0;
    ShutdownBlockReasonDestroy();
    return 0;
}

BOOL CKeelflashDlg::OnQueryEndSession() {
    return g_upgradeBusy == 0 ? TRUE : FALSE;
}

void CKeelflashDlg::OnEndSession(BOOL bEnding) {
    if (bEnding == FALSE || g_upgradeBusy == 0) {
        return;
    }
    // The worker is still writing: end its use of the device before the process goes, so that no
    // block follows the report and the emulator saves its flash once.
    OrvUSBAdvExt_Shutdown();
    std::fprintf(stderr,
                 "Keelflash: the upgrade was stopped after %d of %d blocks; the device is "
                 "half-written and needs a new upgrade\n",
                 m_progress.GetPos(), static_cast<int>(UPGRADE_PROGRESS_RANGE));
}

void CKeelflashDlg::OnCancel() {
    if (g_upgradeBusy != 0) {
        ShowBusyMessage();
        return;
    }
    CDialogEx::OnCancel();
}
