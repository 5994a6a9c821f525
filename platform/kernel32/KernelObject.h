// Every HANDLE this layer hands out names a KernelObject in one process-wide table, so that
// CloseHandle works for threads and files alike and a stray integer never closes anything.
#pragma once

#include "WinTypes.h"

#include <memory>

class KernelObject {
public:
    virtual ~KernelObject() = default;
    // Called once, when the last handle to the object is closed.
    virtual void Close() {}
};

namespace handle_table {

// Takes ownership; the object lives until CloseHandle(handle). The handle value is chosen by
// the caller (a file descriptor for device files, the object's address for threads) and must
// not already be in the table.
void Insert(HANDLE handle, std::unique_ptr<KernelObject> object);

// The object a handle names, or null. The reference keeps it alive even if CloseHandle runs
// meanwhile on another thread.
std::shared_ptr<KernelObject> Share(HANDLE handle);

// Removes and closes; false when the handle is unknown.
bool Remove(HANDLE handle);

} // namespace handle_table
