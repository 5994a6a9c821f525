#include "user32/User32.h"

#include <condition_variable>
#include <mutex>

MessageTarget::MessageTarget() : m_owner(std::this_thread::get_id()) {}
MessageTarget::~MessageTarget() = default;

namespace {

// Lives on the sender's stack for the whole wait; the posted call holds only its address, which
// keeps std::function within its small-object buffer, so a sent message allocates nothing.
struct Rendezvous {
    Rendezvous(HWND t, UINT m, WPARAM w, LPARAM l) : target(t), message(m), wParam(w), lParam(l) {}

    HWND target;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    bool done = false;
    std::mutex mutex;
    std::condition_variable handled;

    void Run() {
        LRESULT r = target->WindowProc(message, wParam, lParam);
        std::lock_guard lock(mutex);
        result = r;
        done = true;
        handled.notify_one();
    }
};

} // namespace

LRESULT SendMessage(HWND target, UINT message, WPARAM wParam, LPARAM lParam) {
    if (target == nullptr) {
        return 0;
    }
    if (std::this_thread::get_id() == target->OwnerThread()) {
        return target->WindowProc(message, wParam, lParam);
    }

    Rendezvous rendezvous(target, message, wParam, lParam);
    target->PostToOwner([r = &rendezvous] { r->Run(); });
    std::unique_lock lock(rendezvous.mutex);
    rendezvous.handled.wait(lock, [&] { return rendezvous.done; });
    return rendezvous.result;
}
