/*
 * Filters the key events of one widget so that Return or Enter acts on its release instead of its
 * press. The press is swallowed and remembered; the matching release clears it and runs the click,
 * while a loss of focus, hiding, an enabled change or window deactivation forgets it. Each filter
 * is a Qt child of the widget it watches, so the references its callbacks hold stay valid.
 */
#include "mfc/qt/CompletedPress.h"

#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QObject>
#include <QPushButton>

#include <functional>

namespace {

bool IsActivation(const QKeyEvent& key) {
    // Enter on the numeric keypad carries KeypadModifier, so that one is masked out; Ctrl+Return
    // is no activation and passes on to Qt.
    return (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) &&
           (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// Takes the presses and releases of Return and Enter that reach `watched`, and calls `click` on
// a release that completes a press there. `pressed` and `released` say so to the button's look.
class CompletedPress final : public QObject {
public:
    CompletedPress(QObject& watched, std::function<void()> click,
                   std::function<void(bool)> down = nullptr)
        : QObject(&watched), m_watched(watched), m_click(std::move(click)),
          m_down(std::move(down)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &m_watched) {
            return false;
        }
        switch (event->type()) {
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            if (!IsActivation(*key)) {
                return false;
            }
            if (!key->isAutoRepeat()) {
                m_pressed = key->key();
                if (m_down) {
                    m_down(true);
                }
            }
            // Swallowed, repeats included: Qt would otherwise click on the press.
            return true;
        }
        case QEvent::KeyRelease: {
            auto* key = static_cast<QKeyEvent*>(event);
            if (!IsActivation(*key)) {
                return false;
            }
            // A release without a remembered press, or of the other key (Return pressed, Enter
            // released), clicks nothing.
            if (!key->isAutoRepeat() && key->key() == m_pressed) {
                // Cleared before the click, which may open a modal box with its own event loop;
                // the press must not still be pending there.
                Forget();
                m_click();
            }
            return true;
        }
        case QEvent::FocusOut:
        case QEvent::Hide:
        case QEvent::EnabledChange:
        case QEvent::WindowDeactivate:
            Forget();
            return false;
        default:
            return false;
        }
    }

private:
    void Forget() {
        if (m_pressed != 0 && m_down) {
            m_down(false);
        }
        m_pressed = 0;
    }

    QObject& m_watched;
    std::function<void()> m_click;
    std::function<void(bool)> m_down;
    int m_pressed = 0; // the key pressed here and not yet released
};

} // namespace

void ClickOnCompletedPress(QPushButton& button) {
    button.installEventFilter(new CompletedPress(
        button, [&button] { button.click(); }, [&button](bool down) { button.setDown(down); }));
}

void ClickDefaultOnCompletedPress(QDialog& dialog) {
    dialog.installEventFilter(new CompletedPress(dialog, [&dialog] {
        // Searched at the release, since Qt can move the default mark between auto-default buttons
        // as the focus moves.
        for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
            if (button->isDefault() && button->isVisible() && button->isEnabled()) {
                button->click();
                return;
            }
        }
    }));
}
