#include "kernel32/Kernel32.h"
#include "kernel32/KernelObject.h"

#include <map>
#include <mutex>

namespace {

struct Table {
    std::mutex mutex;
    std::map<HANDLE, std::shared_ptr<KernelObject>> objects;
};

Table& table() {
    static Table* instance = new Table; // never destroyed: handles may be closed during exit
    return *instance;
}

} // namespace

namespace handle_table {

void Insert(HANDLE handle, std::unique_ptr<KernelObject> object) {
    std::shared_ptr<KernelObject> previous;
    {
        Table& t = table();
        std::lock_guard lock(t.mutex);
        auto& slot = t.objects[handle];
        previous = std::move(slot);
        slot = std::shared_ptr<KernelObject>(std::move(object));
    }
    if (previous) {
        previous->Abandon();
    }
}

void Abandon(HANDLE handle) {
    std::shared_ptr<KernelObject> object;
    {
        Table& t = table();
        std::lock_guard lock(t.mutex);
        auto it = t.objects.find(handle);
        if (it == t.objects.end()) {
            return;
        }
        object = std::move(it->second);
        t.objects.erase(it);
    }
    object->Abandon();
}

std::shared_ptr<KernelObject> Share(HANDLE handle) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.objects.find(handle);
    return it == t.objects.end() ? nullptr : it->second;
}

bool Remove(HANDLE handle) {
    std::shared_ptr<KernelObject> object;
    {
        Table& t = table();
        std::lock_guard lock(t.mutex);
        auto it = t.objects.find(handle);
        if (it == t.objects.end()) {
            return false;
        }
        object = std::move(it->second);
        t.objects.erase(it);
    }
    object->Close();
    return true;
}

} // namespace handle_table

BOOL CloseHandle(HANDLE handle) {
    if (!handle_table::Remove(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
