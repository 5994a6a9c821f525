/*
 * An event filter takes plain Return and Enter away from a QPushButton and turns a matching press
 * and release into one click(). The press is kept in m_pressed and shown with setDown; the release
 * clears both before it clicks. Losing the focus, hiding or a change of the enabled state drops a
 * pending press.
 */
#include "CompletedPress.h"

#include <QEvent>
#include <QKeyEvent>
#include <QObject>
#include <QPushButton>

namespace {

class CompletedPress final : public QObject {
public:
    explicit CompletedPress(QPushButton& button) : QObject(&button), m_button(button) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &m_button)
            return false;
        switch (event->type()) {
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            if (!IsActivation(*key))
                return false;
            if (!key->isAutoRepeat()) {
                m_pressed = key->key();
                m_button.setDown(true);
            }
            // Repeats are swallowed too, or the button's own key handling would still see them.
            return true;
        }
        case QEvent::KeyRelease: {
            auto* key = static_cast<QKeyEvent*>(event);
            if (!IsActivation(*key))
                return false;
            if (!key->isAutoRepeat() && key->key() == m_pressed) {
                // Cleared before click(), whose slots may open a modal dialog or hide the button.
                Forget();
                m_button.click();
            }
            return true;
        }
        case QEvent::FocusOut:
        case QEvent::Hide:
        case QEvent::EnabledChange:
            Forget();
            return false;
        default:
            return false;
        }
    }

private:
    static bool IsActivation(const QKeyEvent& key) {
        // Keypad Enter carries KeypadModifier, so that bit is masked out; Ctrl+Return goes on to
        // Qt.
        return (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) &&
               (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    }

    void Forget() {
        // With no key pending, the down state may belong to the mouse and is left alone.
        if (m_pressed != 0)
            m_button.setDown(false);
        m_pressed = 0;
    }

    QPushButton& m_button;
    int m_pressed = 0; // the key pressed on the button and not yet released
};

} // namespace

void ClickOnCompletedPress(QPushButton& button) {
    button.installEventFilter(new CompletedPress(button));
}
