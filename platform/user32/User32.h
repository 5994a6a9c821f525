// The Windows user interface as our programs use it: on Windows the system's own, on Linux the
// synchronous window messages of this layer.
#pragma once

#ifdef _WIN32

// A MessageTarget is a message-only window that belongs to the thread that created it: the
// system's SendMessage from any other thread runs its handler on that thread, and waits for it, as
// the upgrade worker relies on.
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

#else

// Synchronous window messages, the one piece of the Windows user interface that the upgrade
// worker relies on: SendMessage runs the target's handler on the thread that owns the target
// and returns only when the handler has returned.
#include "wintypes/WinTypes.h"

#include <functional>
#include <thread>

constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
// A button's notification code in WM_COMMAND: it was clicked.
constexpr UINT BN_CLICKED = 0;
constexpr UINT MB_OK = 0x00000000;

// Menus: a separator or a string item, appended by a menu's handle.
constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_SEPARATOR = 0x0800;
struct HMENU__;
using HMENU = HMENU__*;

// An icon, as the application framework loads it from the program's resources.
struct HICON__;
using HICON = HICON__*;

constexpr WORD LOWORD(uintptr_t value) {
    return static_cast<WORD>(value & 0xFFFF);
}
constexpr WORD HIWORD(uintptr_t value) {
    return static_cast<WORD>((value >> 16) & 0xFFFF);
}
constexpr WPARAM MAKEWPARAM(WORD low, WORD high) {
    return static_cast<WPARAM>(low) | (static_cast<WPARAM>(high) << 16);
}

// Dialog results and the system menu's close command, as the Windows headers number them.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr unsigned SC_CLOSE = 0xF060;

// Asking the main window whether the program may end (a nonzero result: it may), and telling it
// that it ends now (wParam TRUE). lParam says who asks: the session (ENDSESSION_LOGOFF) or a
// request aimed at this program alone (ENDSESSION_CLOSEAPP; here, a termination signal).
constexpr UINT WM_QUERYENDSESSION = 0x0011;
constexpr UINT WM_ENDSESSION = 0x0016;
constexpr LPARAM ENDSESSION_CLOSEAPP = 0x00000001;
constexpr LPARAM ENDSESSION_LOGOFF = static_cast<LPARAM>(0x80000000u);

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

#endif
