// The Qt form of a dialog's window: a QDialog that hands the framework's decisions (closing,
// commands, the window menu) to the CDialogEx that owns it, and the message target that the
// worker's SendMessage reaches the dialog through. For this layer's own code and for tests that
// look at the window as a user sees it.
#pragma once

#include "mfc/DialogEx.h"
#include "user32/User32.h"

#include <QDialog>

#include <functional>
#include <utility>
#include <vector>

class QContextMenuEvent;
class QMenu;

class CDialogEx::Window : public QDialog, public MessageTarget {
public:
    Window(CDialogEx& owner, QWidget* parent);

    CDialogEx& Owner() const { return m_owner; }
    // The control of a template by its identifier; null when there is none.
    QWidget* Control(int id) const;
    // The window menu, once GetSystemMenu has made it.
    QMenu* SystemMenu() const;

    // Builds the controls from the owner's template and runs its OnInitDialog, once; false when
    // there is no such template.
    bool Build();

    std::vector<std::pair<int, QWidget*>> m_controls;
    // What EndDialog was given, for DoModal to return.
    int m_nModalResult = IDCANCEL;

    void accept() override;
    void reject() override;

    // The owner's handler, on the thread that owns the window.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void PostToOwner(std::function<void()> call) override;

private:
    CDialogEx& m_owner;
    bool m_built = false;
};

// The dialog whose window `widget` is; null for any other widget.
CDialogEx* DialogOfWindow(QWidget* widget);
