#include "kernel32/Kernel32.h"
#include "kernel32/KernelObject.h"

#include <atomic>
#include <cerrno>
#include <memory>
#include <pthread.h>
#include <unistd.h>

namespace {

// What a thread handle stands for. The thread itself is detached from the start: closing the
// handle must never wait, because the window closes it while the worker may still be returning
// from its last SendMessage.
class ThreadObject : public KernelObject {};

struct ThreadStart {
    LPTHREAD_START_ROUTINE start;
    LPVOID parameter;
};

void* RunThread(void* argument) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
    start->start(start->parameter); // nobody reads the exit code of a detached thread
    return nullptr;
}

DWORD NextThreadId() {
    static std::atomic<DWORD> next{1};
    return next++;
}

// As on Windows, a size below the default gets the default; a larger one is rounded up to
// whole pages.
void ApplyStackSize(pthread_attr_t& attributes, SIZE_T asked) {
    size_t standard = 0;
    if (asked == 0 || pthread_attr_getstacksize(&attributes, &standard) != 0 || asked <= standard) {
        return;
    }
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    pthread_attr_setstacksize(&attributes, (asked + page - 1) / page * page);
}

DWORD ErrnoToThreadError(int error) {
    return error == EAGAIN || error == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER;
}

} // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES /*security*/, SIZE_T stackSize,
                    LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags, DWORD* threadId) {
    if (start == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if ((flags & CREATE_SUSPENDED) != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }

    pthread_attr_t attributes;
    if (int error = pthread_attr_init(&attributes); error != 0) {
        SetLastError(ErrnoToThreadError(error));
        return nullptr;
    }
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    ApplyStackSize(attributes, stackSize);

    // The handle goes into the table before the thread runs, so that a thread that ends at once
    // still leaves a valid handle behind for its creator to close.
    const DWORD id = NextThreadId();
    auto object = std::make_unique<ThreadObject>();
    HANDLE handle = object.get();
    handle_table::Insert(handle, std::move(object));

    auto startData = std::make_unique<ThreadStart>(ThreadStart{start, parameter});
    pthread_t thread;
    int error = pthread_create(&thread, &attributes, RunThread, startData.get());
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        handle_table::Remove(handle);
        SetLastError(ErrnoToThreadError(error));
        return nullptr;
    }
    static_cast<void>(startData.release()); // the thread owns it now
    if (threadId != nullptr) {
        *threadId = id;
    }
    return handle;
}
