// The About box: the program icon, its name and version, and one button.
#pragma once

#include "mfc/DialogEx.h"

class CAboutDlg : public CDialogEx {
public:
    // The window that opens the box passes itself as its owner.
    explicit CAboutDlg(CDialogEx* pParent = nullptr);
    ~CAboutDlg() override;

protected:
    void DoDataExchange(CDataExchange* pDX) override;

    DECLARE_MESSAGE_MAP()
};
