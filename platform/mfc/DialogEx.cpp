/*
 * A dialog is built from its template on the first DoModal or Create, and its controls are kept as
 * pairs of identifier and widget that GetDlgItem searches. UpdateData wraps a direction and the
 * dialog in a CDataExchange and passes it to DoDataExchange, where overrides call the DDX
 * functions. Menu commands travel as numbers in each QAction's data and end in OnSysCommand.
 */
#include "DialogEx.h"
#include "User32.h"

#include "ModuleResources.h"

#include <QAbstractButton>
#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

void DDX_Text(CDataExchange* pDX, int id, QString& value) {
    auto* edit = qobject_cast<QLineEdit*>(pDX->m_pDlgWnd->GetDlgItem(id));
    Q_ASSERT(edit != nullptr);
    // Q_ASSERT is compiled out of release builds; there a missing or different control leaves both
    // sides unchanged.
    if (edit == nullptr)
        return;
    if (pDX->m_bSaveAndValidate)
        value = edit->text();
    else
        edit->setText(value);
}

void DDX_Control(CDataExchange* pDX, int id, CProgressCtrl& control) {
    // DoDataExchange runs on every UpdateData, so the control is looked up only until one is
    // attached.
    if (control.GetSafeHwnd() == nullptr)
        control.Attach(qobject_cast<QProgressBar*>(pDX->m_pDlgWnd->GetDlgItem(id)));
}

BOOL AppendMenu(QMenu* menu, UINT flags, UINT commandId, const QString& text) {
    if (menu == nullptr)
        return FALSE;
    if ((flags & MF_SEPARATOR) != 0) {
        menu->addSeparator();
        return TRUE;
    }
    QAction* action = menu->addAction(text);
    // The command number travels with the action; GetSystemMenu's triggered handler reads it back.
    action->setData(commandId);
    return TRUE;
}

CDialogEx::CDialogEx(unsigned templateId, QWidget* parent)
    : QDialog(parent), m_templateId(templateId) {}

CDialogEx::~CDialogEx() = default;

bool CDialogEx::BuildWindow() {
    // A second DoModal or Create reuses the window: the buttons are not connected twice and
    // OnInitDialog does not run again.
    if (m_built)
        return true;
    const DialogTemplate* tmpl = FindDialogTemplate(m_templateId);
    if (tmpl == nullptr)
        return false;
    // The controls must be stored before OnInitDialog, whose base form calls UpdateData(FALSE) and
    // so reaches them through GetDlgItem.
    m_controls = CreateDialogFromTemplate(*this, *tmpl);
    m_built = true;
    // The dialog manager's own handling of the two standard buttons.
    if (auto* ok = qobject_cast<QAbstractButton*>(GetDlgItem(IDOK)))
        connect(ok, &QAbstractButton::clicked, this, &QDialog::accept);
    if (auto* cancel = qobject_cast<QAbstractButton*>(GetDlgItem(IDCANCEL)))
        connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    // FALSE means that the override has placed the focus itself; the window still counts as built.
    if (!OnInitDialog())
        return true;
    // TRUE from OnInitDialog: the first control that takes the focus gets it.
    for (const auto& [id, widget] : m_controls) {
        // An exact comparison: a control with only TabFocus or ClickFocus is passed over, and so
        // is one with WheelFocus.
        if (widget->isEnabled() && widget->focusPolicy() == Qt::StrongFocus) {
            widget->setFocus(Qt::OtherFocusReason);
            break;
        }
    }
    return true;
}

intptr_t CDialogEx::DoModal() {
    if (!BuildWindow())
        return -1;
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

BOOL CDialogEx::Create() {
    if (!BuildWindow())
        return FALSE;
    show();
    return TRUE;
}

BOOL CDialogEx::UpdateData(BOOL bSaveAndValidate) {
    CDataExchange exchange{bSaveAndValidate, this};
    DoDataExchange(&exchange);
    return TRUE;
}

QWidget* CDialogEx::GetDlgItem(int id) const {
    for (const auto& [controlId, widget] : m_controls) {
        // With duplicate identifiers the first in m_controls wins.
        if (controlId == id)
            return widget;
    }
    return nullptr;
}

void CDialogEx::SetDlgItemText(int id, const QString& text) {
    QWidget* control = GetDlgItem(id);
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        edit->setText(text);
    else if (control != nullptr)
        control->setWindowTitle(text);
}

QMenu* CDialogEx::GetSystemMenu(BOOL /*bRevert*/) {
    // Made once and owned by the dialog, so items that a caller appends stay for later calls.
    if (m_systemMenu == nullptr) {
        m_systemMenu = new QMenu(this);
        m_systemMenu->setObjectName(QStringLiteral("SystemMenu"));
        AppendMenu(m_systemMenu, MF_STRING, SC_CLOSE, QString::fromUtf8("关闭(&C)\tAlt+F4"));
        connect(m_systemMenu, &QMenu::triggered, this, [this](QAction* action) {
            if (!action->isSeparator())
                OnSysCommand(action->data().toUInt(), 0);
        });
    }
    return m_systemMenu;
}

int CDialogEx::MessageBox(const QString& text, const QString& caption) {
    // Only a null caption is replaced by the application's name; an empty one that is not null is
    // kept.
    QMessageBox box(QMessageBox::NoIcon,
                    caption.isNull() ? QCoreApplication::applicationName() : caption, text,
                    QMessageBox::Ok, this);
    // A Chinese system's message box: its button's text, and the dialog's own face, which a
    // separate window does not inherit from its owner.
    box.button(QMessageBox::Ok)->setText(QString::fromUtf8("确定"));
    box.setFont(font());
    box.exec();
    return IDOK;
}

BOOL CDialogEx::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialogEx::DoDataExchange(CDataExchange* /*pDX*/) {}

void CDialogEx::OnSysCommand(UINT nID, LPARAM /*lParam*/) {
    // The low four bits of a system command are reserved for Windows' own use, so they are masked
    // off: 0xF063 still matches SC_CLOSE, 0xF060.
    if ((nID & 0xFFF0) == SC_CLOSE)
        close();
}

void CDialogEx::SetIcon(const QIcon& icon, BOOL /*bBigIcon*/) {
    // A QIcon carries every size; the window manager picks the large or small one itself.
    setWindowIcon(icon);
}

void CDialogEx::contextMenuEvent(QContextMenuEvent* event) {
    // The menu is created here if nothing has asked for it yet.
    GetSystemMenu(FALSE)->exec(event->globalPos());
}
