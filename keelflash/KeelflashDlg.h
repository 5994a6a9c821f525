// The upgrade window: one button, a read-only status field and a progress bar. It is also the
// window the upgrade worker reports to: the worker's SendMessage runs OnUpgradeStep and
// OnUpgradeDone here, on the window's thread, while the worker waits.
#pragma once

#include "mfc/DialogEx.h"
#include "wintypes/WinTypes.h"

#include <cstdint>
#include <string>

// 1 while a run is in progress. Read and written on the window's thread only: set by the start
// operation before the worker exists, cleared when the worker's done message is handled.
extern int32_t g_upgradeBusy;

class CKeelflashDlg : public CDialogEx {
public:
    explicit CKeelflashDlg(CDialogEx* pParent = nullptr);
    ~CKeelflashDlg() override;

    // The package the start operation reads instead of the fixed name; empty: the fixed name.
    void SetPackagePath(std::string path) { m_strPackagePath = std::move(path); }

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnSysCommand(UINT nID, LPARAM lParam);

    // The start operation, run when "升级" is clicked.
    void OnBnClickedUpgrade();
    LRESULT OnUpgradeStep(WPARAM wParam, LPARAM lParam);
    LRESULT OnUpgradeDone(WPARAM wParam, LPARAM lParam);
    // A logout or a termination signal asks first: refused while a run is in progress, since
    // ending then leaves the device half-written.
    BOOL OnQueryEndSession();
    // The program ends now, whatever the answer was; a run in progress is reported on standard
    // error, the only place left to say it.
    void OnEndSession(BOOL bEnding);

    // Esc, the close box and Alt+F4 all end here. Closing during a run would leave the device
    // half-written, so it is refused with the busy message and the run goes on.
    void OnCancel() override;

    DECLARE_MESSAGE_MAP()

    HICON m_hIcon;
    HANDLE m_hWorkerThread = nullptr;
    DWORD m_workerThreadId = 0;
    CString m_strStatus;
    CProgressCtrl m_progress;

private:
    void ShowBusyMessage();

    std::string m_strPackagePath;
};
