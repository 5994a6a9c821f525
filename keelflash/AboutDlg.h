// The About box: the program icon, its name and version, and one button.
#pragma once

#include "DialogEx.h"

class CAboutDlg : public CDialogEx {
public:
    // Qt has no default owner for a dialog, so the window that opens the box passes itself.
    explicit CAboutDlg(QWidget* pParent = nullptr);
    ~CAboutDlg() override;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
};
