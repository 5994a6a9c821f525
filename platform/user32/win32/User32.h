// The Windows user interface is the system's own. A MessageTarget is a message-only window that
// belongs to the thread that created it: the system's SendMessage from any other thread runs its
// handler on that thread, and waits for it, as the upgrade worker relies on.
#pragma once

#include <windows.h>

class MessageTarget {
public:
    MessageTarget();
    virtual ~MessageTarget();
    MessageTarget(const MessageTarget&) = delete;
    MessageTarget& operator=(const MessageTarget&) = delete;

    // The handler; the system runs it on the owner thread.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) = 0;

    // Null when the window could not be created (SendMessage to it then does nothing).
    HWND Handle() const { return m_window; }

private:
    static LRESULT CALLBACK Dispatch(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HWND m_window = nullptr;
};
