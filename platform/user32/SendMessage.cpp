#include "User32.h"

#include <condition_variable>
#include <mutex>

MessageTarget::MessageTarget() : m_owner(std::this_thread::get_id()) {}
MessageTarget::~MessageTarget() = default;

LRESULT SendMessage(HWND target, UINT message, WPARAM wParam, LPARAM lParam) {
    if (target == nullptr)
        return 0;
    if (std::this_thread::get_id() == target->OwnerThread())
        return target->WindowProc(message, wParam, lParam);

    // The sender's stack holds the rendezvous, so it must not return before the handler is done.
    std::mutex mutex;
    std::condition_variable handled;
    bool done = false;
    LRESULT result = 0;
    target->PostToOwner([&] {
        LRESULT r = target->WindowProc(message, wParam, lParam);
        std::lock_guard lock(mutex);
        result = r;
        done = true;
        handled.notify_one();
    });
    std::unique_lock lock(mutex);
    handled.wait(lock, [&] { return done; });
    return result;
}
