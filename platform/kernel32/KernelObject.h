// Every HANDLE this layer hands out names a KernelObject in one process-wide table, so that
// CloseHandle works for threads and files alike and a stray integer never closes anything.
#pragma once

#include "wintypes/WinTypes.h"

#include <memory>

class KernelObject {
public:
    virtual ~KernelObject() = default;
    // Called once, when the last handle to the object is closed.
    virtual void Close() {}
    // Called instead of Close when the handle's value has come to name something else (a file
    // descriptor closed behind this layer's back and handed out again by the kernel): the
    // object lets go of what it held without touching that value again.
    virtual void Abandon() {}
};

namespace handle_table {

// Takes ownership; the object lives until CloseHandle(handle). The handle value is chosen by
// the caller (a file descriptor for device files, the object's address for threads); an object
// still kept under it is abandoned.
void Insert(HANDLE handle, std::unique_ptr<KernelObject> object);

// The object a handle names, or null. The reference keeps it alive even if CloseHandle runs
// meanwhile on another thread.
std::shared_ptr<KernelObject> Share(HANDLE handle);

// Removes and closes; false when the handle is unknown.
bool Remove(HANDLE handle);

// Removes and abandons whatever the table still keeps under handle, if anything: the value has
// just been handed out anew, so what it named before is gone.
void Abandon(HANDLE handle);

} // namespace handle_table
