/*
 * Carries the framework's dialogs on Qt widgets. DoModal and Create first let Build make the
 * controls, connect the buttons and run OnInitDialog. Button clicks and window menu choices then
 * go through SendMessage to the window, whose WindowProc hands them to the owner, while Qt's
 * accept and reject go to OnOK and OnCancel. EndDialog stores the result that DoModal returns. The
 * handles for bars, menus and icons are Qt pointers under another type and are cast back before
 * use, so only handles made by this layer may be passed in.
 */
#include "mfc/DialogEx.h"

#include "mfc/Afx.h"
#include "mfc/qt/DialogWindow.h"
#include "mfc/qt/ModuleResources.h"
#include "mfc/qt/QtText.h"

#include <QAbstractButton>
#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>

#include <map>

void DDX_Text(CDataExchange* pDX, int nIDC, CString& value) {
    auto* edit = qobject_cast<QLineEdit*>(pDX->m_pDlgWnd->GetWindow().Control(nIDC));
    ASSERT(edit != nullptr);
    if (edit == nullptr) {
        return;
    }
    if (pDX->m_bSaveAndValidate) {
        value = FromQString(edit->text());
    } else {
        edit->setText(ToQString(value));
    }
}

void DDX_Control(CDataExchange* pDX, int nIDC, CProgressCtrl& control) {
    // The exchange runs in both directions and many times; only the first one looks the bar up.
    if (control.GetSafeHwnd() == nullptr) {
        auto* bar = qobject_cast<QProgressBar*>(pDX->m_pDlgWnd->GetWindow().Control(nIDC));
        control.Attach(reinterpret_cast<HPROGRESS__*>(bar));
    }
}

HICON AfxLoadIcon(UINT nIDResource) {
    // Loaded once and kept for the life of the process, like a shared icon on Windows; the
    // table is never destroyed, so no icon outlives the application object's teardown order.
    static auto* const icons = new std::map<UINT, QIcon>;
    auto it = icons->find(nIDResource);
    if (it == icons->end()) {
        QIcon icon = LoadResourceIcon(nIDResource);
        // An unknown number is not stored, so the next call looks it up again.
        if (icon.isNull()) {
            return nullptr;
        }
        it = icons->emplace(nIDResource, std::move(icon)).first;
    }
    // Map nodes do not move when other icons are added, so this address stays good as a handle.
    return reinterpret_cast<HICON>(&it->second);
}

CDialogEx::Window::Window(CDialogEx& owner, QWidget* parent) : QDialog(parent), m_owner(owner) {}

QWidget* CDialogEx::Window::Control(int id) const {
    for (const auto& [controlId, widget] : m_controls) {
        if (controlId == id) {
            return widget;
        }
    }
    return nullptr;
}

QMenu* CDialogEx::Window::SystemMenu() const {
    return reinterpret_cast<QMenu*>(m_owner.m_systemMenu.m_hMenu);
}

void CDialogEx::Window::accept() {
    m_owner.OnOK();
}

void CDialogEx::Window::reject() {
    m_owner.OnCancel();
}

void CDialogEx::Window::contextMenuEvent(QContextMenuEvent* event) {
    reinterpret_cast<QMenu*>(m_owner.GetSystemMenu(FALSE)->m_hMenu)->exec(event->globalPos());
}

LRESULT CDialogEx::Window::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    return m_owner.WindowProc(message, wParam, lParam);
}

// Queued, so the call runs later from the event loop of the window's thread, whichever thread
// posts it; Qt drops it if the window is destroyed first.
void CDialogEx::Window::PostToOwner(std::function<void()> call) {
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

bool CDialogEx::Window::Build() {
    if (m_built) {
        return true;
    }
    const DialogTemplate* tmpl = FindDialogTemplate(m_owner.m_nIDTemplate);
    if (tmpl == nullptr) {
        return false;
    }
    m_controls = CreateDialogFromTemplate(*this, *tmpl);
    // Set before OnInitDialog runs, so a later DoModal or Create reuses these controls and neither
    // connects the buttons nor initialises twice.
    m_built = true;
    // A button tells its dialog that it was clicked, as a Windows button notifies its parent.
    for (const auto& [id, widget] : m_controls) {
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            // The low word is the control's identifier, the high word the notification: BN_CLICKED
            // is 0, so control 1000 sends wParam 1000.
            const WPARAM command = MAKEWPARAM(static_cast<WORD>(id), static_cast<WORD>(BN_CLICKED));
            QObject::connect(button, &QAbstractButton::clicked, this,
                             [this, command] { SendMessage(this, WM_COMMAND, command, 0); });
        }
    }
    // FALSE is not a failure: it leaves the focus as OnInitDialog set it, and the window counts as
    // built.
    if (!m_owner.OnInitDialog()) {
        return true;
    }
    // TRUE from OnInitDialog: the first control that takes the focus gets it.
    for (const auto& [id, widget] : m_controls) {
        if (widget->isEnabled() && widget->focusPolicy() == Qt::StrongFocus) {
            widget->setFocus(Qt::OtherFocusReason);
            break;
        }
    }
    return true;
}

CDialogEx* DialogOfWindow(QWidget* widget) {
    auto* window = dynamic_cast<CDialogEx::Window*>(widget);
    return window != nullptr ? &window->Owner() : nullptr;
}

// The window only stores the reference to this dialog while it is constructed. A Qt parent deletes
// its children, yet this object owns its window through the unique_ptr, so a dialog must be
// destroyed before its parent.
CDialogEx::CDialogEx(UINT nIDTemplate, CDialogEx* pParent)
    : m_nIDTemplate(nIDTemplate),
      m_window(std::make_unique<Window>(*this,
                                        pParent != nullptr ? pParent->m_window.get() : nullptr)) {}

CDialogEx::~CDialogEx() = default;

HWND CDialogEx::GetSafeHwnd() const {
    return m_window.get();
}

intptr_t CDialogEx::DoModal() {
    if (!m_window->Build()) {
        return -1;
    }
    // Reset on each run, so a window that ends without EndDialog reports IDCANCEL and not the
    // previous run's result.
    m_window->m_nModalResult = IDCANCEL;
    m_window->exec();
    // The value of exec is not used: it tells only accepted from rejected, while EndDialog may be
    // given any number.
    return m_window->m_nModalResult;
}

BOOL CDialogEx::Create() {
    if (!m_window->Build()) {
        return FALSE;
    }
    m_window->show();
    return TRUE;
}

void CDialogEx::EndDialog(int nResult) {
    m_window->m_nModalResult = nResult;
    // Calls done because accept and reject are overridden to ask OnOK and OnCancel; done hides the
    // window and ends the exec loop without asking them.
    m_window->done(nResult == IDOK ? QDialog::Accepted : QDialog::Rejected);
}

void CDialogEx::SetDlgItemText(int nID, const char16_t* lpszString) {
    QWidget* control = m_window->Control(nID);
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        edit->setText(ToQString(lpszString));
    } else if (control != nullptr) {
        control->setWindowTitle(ToQString(lpszString));
    }
}

// Linux session managers show no reason: there is nothing to keep.
BOOL CDialogEx::ShutdownBlockReasonCreate(const char16_t* /*pwszReason*/) {
    return TRUE;
}

BOOL CDialogEx::ShutdownBlockReasonDestroy() {
    return TRUE;
}

CMenu* CDialogEx::GetSystemMenu(BOOL /*bRevert*/) {
    if (m_systemMenu.m_hMenu == nullptr) {
        // The window is the menu's Qt parent and deletes it; later calls return the same menu,
        // with whatever items were appended to it.
        auto* menu = new QMenu(m_window.get());
        menu->setObjectName(QStringLiteral("SystemMenu"));
        m_systemMenu.m_hMenu = reinterpret_cast<HMENU>(menu);
        m_systemMenu.AppendMenu(MF_STRING, SC_CLOSE, u"关闭(&C)\tAlt+F4");
        QObject::connect(menu, &QMenu::triggered, m_window.get(), [this](QAction* action) {
            if (!action->isSeparator()) {
                // The number is the one AppendMenu stored, so items the program adds arrive as
                // WM_SYSCOMMAND just as the standard one does.
                SendMessage(GetSafeHwnd(), WM_SYSCOMMAND, action->data().toUInt(), 0);
            }
        });
    }
    return &m_systemMenu;
}

int CDialogEx::MessageBox(const char16_t* lpszText, const char16_t* lpszCaption, UINT /*nType*/) {
    QMessageBox box(QMessageBox::NoIcon,
                    lpszCaption == nullptr ? QCoreApplication::applicationName()
                                           : ToQString(lpszCaption),
                    ToQString(lpszText), QMessageBox::Ok, m_window.get());
    // A Chinese system's message box: its button's text, and the dialog's own face, which a
    // separate window does not inherit from its owner.
    box.button(QMessageBox::Ok)->setText(QString::fromUtf8("确定"));
    box.setFont(m_window->font());
    box.exec();
    return IDOK;
}

void CDialogEx::DoDataExchange(CDataExchange* /*pDX*/) {}

void CDialogEx::OnSysCommand(UINT nID, LPARAM /*lParam*/) {
    // The low four bits of a system command are reserved for the system and masked out: 0xF063
    // still counts as SC_CLOSE, 0xF060.
    if ((nID & 0xFFF0) == SC_CLOSE) {
        // On a visible dialog, close leads Qt to reject and so to OnCancel; if that leaves the
        // window open, the close is ignored.
        m_window->close();
    }
}

void CDialogEx::SetIcon(HICON hIcon, BOOL /*bBigIcon*/) {
    // A QIcon carries every size; the window manager picks the large or small one itself.
    if (hIcon != nullptr) {
        // The icon is copied into the window, but the handle must point to a QIcon, as those from
        // AfxLoadIcon do.
        m_window->setWindowIcon(*reinterpret_cast<QIcon*>(hIcon));
    }
}
