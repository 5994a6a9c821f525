// The dialog base of the program's windows: a QDialog built from a dialog template, with the
// dialog-manager services its subclasses are written against (data exchange, control lookup by
// identifier, the window menu, a message box owned by the dialog).
#pragma once

#include "ProgressCtrl.h"
#include "WinTypes.h"

#include <QDialog>
#include <QIcon>
#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

class QContextMenuEvent;
class QMenu;
class CDialogEx;

// Which way a data exchange goes: from the controls into the members (save) or back.
struct CDataExchange {
    BOOL m_bSaveAndValidate;
    CDialogEx* m_pDlgWnd;
};

// A text member against an edit control, both ways, no validation.
void DDX_Text(CDataExchange* pDX, int id, QString& value);
// Attaches a progress member to its control on the first exchange.
void DDX_Control(CDataExchange* pDX, int id, CProgressCtrl& control);

constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_SEPARATOR = 0x0800;
// Appends an item whose command number goes to OnSysCommand (MF_STRING) or a separator.
BOOL AppendMenu(QMenu* menu, UINT flags, UINT commandId, const QString& text);

class CDialogEx : public QDialog {
public:
    explicit CDialogEx(unsigned templateId, QWidget* parent = nullptr);
    ~CDialogEx() override;

    // Builds the window, runs OnInitDialog and runs the modal loop until the dialog ends;
    // IDOK or IDCANCEL, -1 when there is no such template.
    intptr_t DoModal();
    // The same without the modal loop: the window is shown and the call returns.
    BOOL Create();

    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);
    QWidget* GetDlgItem(int id) const;
    void SetDlgItemText(int id, const QString& text);

    // Linux window managers offer programs no system menu to extend; the dialog's context menu
    // (right click, the menu key) stands in for it. Created with its standard item on first use.
    QMenu* GetSystemMenu(BOOL bRevert);

    // MB_OK only. Without a caption of its own the box carries the application's name, which
    // Qt takes from the executable's file name, as the Windows framework does.
    int MessageBox(const QString& text, const QString& caption = QString());

protected:
    virtual BOOL OnInitDialog();
    virtual void DoDataExchange(CDataExchange* pDX);
    virtual void OnSysCommand(UINT nID, LPARAM lParam);
    void SetIcon(const QIcon& icon, BOOL bBigIcon);

    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    bool BuildWindow();

    unsigned m_templateId;
    bool m_built = false;
    std::vector<std::pair<int, QWidget*>> m_controls;
    QMenu* m_systemMenu = nullptr;
};
