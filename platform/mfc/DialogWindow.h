// The Qt form of a dialog's window: a QDialog that hands the framework's decisions (closing,
// commands, the window menu) to the CDialogEx that owns it. For this layer's own code and for
// tests that look at the window as a user sees it.
#pragma once

#include "DialogEx.h"

#include <QDialog>

#include <utility>
#include <vector>

class QContextMenuEvent;
class QMenu;

class CDialogEx::Window : public QDialog {
public:
    Window(CDialogEx& owner, QWidget* parent);

    CDialogEx& Owner() const { return m_owner; }
    // The control of a template by its identifier; null when there is none.
    QWidget* Control(int id) const;
    // The window menu, once GetSystemMenu has made it.
    QMenu* SystemMenu() const;

    std::vector<std::pair<int, QWidget*>> m_controls;

    void accept() override;
    void reject() override;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    CDialogEx& m_owner;
};

// The dialog whose window `widget` is; null for any other widget.
CDialogEx* DialogOfWindow(QWidget* widget);
