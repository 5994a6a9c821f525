#include "AboutDlg.h"

#include "res/Resource.h"

// Enter and the default button accept, Esc and the close box reject (the base dialog's default
// handling); either way the box closes and nothing is kept.
CAboutDlg::CAboutDlg(CDialogEx* pParent) : CDialogEx(IDD_ABOUTBOX, pParent) {}

CAboutDlg::~CAboutDlg() = default;

void CAboutDlg::DoDataExchange(CDataExchange* pDX) {
    CDialogEx::DoDataExchange(pDX);
}

BEGIN_MESSAGE_MAP(CAboutDlg, CDialogEx)
END_MESSAGE_MAP()
