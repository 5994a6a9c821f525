// Synchronous window messages, the one piece of the Windows user interface that the upgrade
// worker relies on: SendMessage runs the target's handler on the thread that owns the target
// and returns only when the handler has returned.
#pragma once

#include "WinTypes.h"

#include <functional>
#include <thread>

constexpr UINT WM_USER = 0x0400;

// Dialog results and the system menu's close command, as the Windows headers number them.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr unsigned SC_CLOSE = 0xF060;

class MessageTarget {
public:
    MessageTarget();
    virtual ~MessageTarget();
    MessageTarget(const MessageTarget&) = delete;
    MessageTarget& operator=(const MessageTarget&) = delete;

    // The handler; always runs on the owner thread.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) = 0;

    std::thread::id OwnerThread() const { return m_owner; }
    // The window handle that SendMessage takes; here the target itself.
    MessageTarget* Handle() { return this; }

protected:
    friend LRESULT SendMessage(MessageTarget*, UINT, WPARAM, LPARAM);
    // Arranges for call() to run on the owner thread the next time it handles messages.
    // Called from another thread; SendMessage does the waiting.
    virtual void PostToOwner(std::function<void()> call) = 0;

private:
    std::thread::id m_owner;
};

using HWND = MessageTarget*;

// From the owner thread the handler runs at once, as on Windows; from any other thread the
// caller waits until the owner thread has run it. A null target does nothing and returns 0.
LRESULT SendMessage(HWND target, UINT message, WPARAM wParam, LPARAM lParam);
