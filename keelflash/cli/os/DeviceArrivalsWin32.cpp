// The station's arrivals on Windows: CM_Register_Notification for the USB device interface class,
// whose callback (on a thread of the system's) hands each interface's symbolic link to
// NotifiedArrivals. The devices present when it starts listening are told as arrivals too, since
// the bus has no port names for the station's own look at them. Windows 8 has the call; it is
// looked up at run time so that the program still starts where it is missing (Windows 7), and
// its types are Windows 8's.
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0602
#undef WINVER
#define WINVER 0x0602

#include "DeviceArrivals.h"
#include "NotifiedArrivals.h"

#include <windows.h>

#include <initguid.h>

#include <cfgmgr32.h>
#include <usbiodef.h>

#include <string>
#include <vector>

namespace {

using RegisterNotification = CONFIGRET(WINAPI*)(PCM_NOTIFY_FILTER, PVOID, PCM_NOTIFY_CALLBACK,
                                                PHCMNOTIFICATION);
using UnregisterNotification = CONFIGRET(WINAPI*)(HCMNOTIFICATION);
using InterfaceListSize = CONFIGRET(WINAPI*)(PULONG, LPGUID, DEVINSTID_W, ULONG);
using InterfaceList = CONFIGRET(WINAPI*)(LPGUID, DEVINSTID_W, PZZWSTR, ULONG, ULONG);

std::string Utf8Of(const wchar_t* wide) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1)
        return {};
    std::string text(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), length, nullptr, nullptr);
    text.resize(static_cast<size_t>(length - 1));
    return text;
}

class SystemArrivals final : public NotifiedArrivals {
public:
    SystemArrivals() : NotifiedArrivals("Windows' device notifications") {}
    ~SystemArrivals() override {
        // Waits for a callback in progress; none comes after it.
        if (m_registration != nullptr)
            m_unregister(m_registration);
        if (m_library != nullptr)
            FreeLibrary(m_library);
    }
    SystemArrivals(const SystemArrivals&) = delete;
    SystemArrivals& operator=(const SystemArrivals&) = delete;

    bool Listen(std::string& whyNot) {
        m_library = LoadLibraryW(L"cfgmgr32.dll");
        const auto find = [this](const char* name) {
            return m_library == nullptr ? nullptr
                                        : reinterpret_cast<void*>(GetProcAddress(m_library, name));
        };
        const auto registerNotification =
            reinterpret_cast<RegisterNotification>(find("CM_Register_Notification"));
        m_unregister = reinterpret_cast<UnregisterNotification>(find("CM_Unregister_Notification"));
        const auto listSize =
            reinterpret_cast<InterfaceListSize>(find("CM_Get_Device_Interface_List_SizeW"));
        const auto list = reinterpret_cast<InterfaceList>(find("CM_Get_Device_Interface_ListW"));
        if (registerNotification == nullptr || m_unregister == nullptr || listSize == nullptr ||
            list == nullptr) {
            whyNot = "this Windows has no device notifications (CM_Register_Notification, "
                     "Windows 8 and later)";
            return false;
        }
        CM_NOTIFY_FILTER filter{};
        filter.cbSize = sizeof filter;
        filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
        filter.u.DeviceInterface.ClassGuid = GUID_DEVINTERFACE_USB_DEVICE;
        const CONFIGRET registered =
            registerNotification(&filter, this, &SystemArrivals::OnNotification, &m_registration);
        if (registered != CR_SUCCESS) {
            m_registration = nullptr;
            whyNot = "cannot register for device notifications (configuration manager error " +
                     std::to_string(registered) + ")";
            return false;
        }
        // Those present already, after the registration so that none falls between the two.
        GUID usbDevices = GUID_DEVINTERFACE_USB_DEVICE;
        for (int attempt = 0; attempt < 3; ++attempt) {
            ULONG size = 0;
            if (listSize(&size, &usbDevices, nullptr, CM_GET_DEVICE_INTERFACE_LIST_PRESENT) !=
                CR_SUCCESS)
                break;
            std::vector<wchar_t> links(size + 1, L'\0');
            const CONFIGRET got = list(&usbDevices, nullptr, links.data(), size,
                                       CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
            if (got == CR_BUFFER_SMALL)
                continue; // one more came meanwhile
            if (got == CR_SUCCESS)
                for (const wchar_t* link = links.data(); *link != L'\0'; link += wcslen(link) + 1)
                    Notify(true, Utf8Of(link));
            break;
        }
        return true;
    }

private:
    static DWORD CALLBACK OnNotification(HCMNOTIFICATION, PVOID context, CM_NOTIFY_ACTION action,
                                         PCM_NOTIFY_EVENT_DATA data, DWORD) {
        if (data != nullptr && data->FilterType == CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE &&
            (action == CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL ||
             action == CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL))
            static_cast<SystemArrivals*>(context)->Notify(
                action == CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL,
                Utf8Of(data->u.DeviceInterface.SymbolicLink));
        return ERROR_SUCCESS;
    }

    HMODULE m_library = nullptr;
    UnregisterNotification m_unregister = nullptr;
    HCMNOTIFICATION m_registration = nullptr;
};

} // namespace

std::unique_ptr<DeviceArrivals> ListenForDevices(std::string& whyNot) {
    auto arrivals = std::make_unique<SystemArrivals>();
    if (!arrivals->Listen(whyNot))
        return nullptr;
    return arrivals;
}
