/*
 * Ties an object to a message-only window. The constructor passes the object's address through
 * window creation, Dispatch keeps it in the window's user data and reads it back for each message,
 * and the destructor clears it before destroying the window.
 */
#include "user32/User32.h"

namespace {

constexpr wchar_t TARGET_CLASS[] = L"KeelflashMessageTarget";

ATOM RegisterTargetClass(WNDPROC procedure) {
    // Initialised once per process, so a failed registration stays 0 and later constructors leave
    // their window null too.
    static const ATOM atom = [procedure] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = procedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = TARGET_CLASS;
        return RegisterClassExW(&windowClass);
    }();
    return atom;
}

} // namespace

MessageTarget::MessageTarget() {
    if (RegisterTargetClass(&MessageTarget::Dispatch) == 0) {
        return;
    }
    m_window = CreateWindowExW(0, TARGET_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               GetModuleHandleW(nullptr), this);
}

MessageTarget::~MessageTarget() {
    if (m_window != nullptr) {
        // The derived part is already destroyed here, so messages sent during DestroyWindow must
        // not reach the pure virtual WindowProc.
        SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
        DestroyWindow(m_window);
    }
}

LRESULT CALLBACK MessageTarget::Dispatch(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    }
    auto* target = reinterpret_cast<MessageTarget*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Before WM_NCCREATE and after the destructor began, the system's defaults answer.
    if (target == nullptr || message < WM_USER) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    return target->WindowProc(message, wParam, lParam);
}
