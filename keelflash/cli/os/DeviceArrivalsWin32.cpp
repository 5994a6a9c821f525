// The station's arrivals on Windows: the system's device notifications for the USB device
// interface class, each interface's symbolic link handed to NotifiedArrivals on a thread of the
// system's. CM_Register_Notification (Windows 8 and later) where the system has it, looked up at
// run time; otherwise (Windows 7, Wine) WM_DEVICECHANGE on a message-only window of a thread of
// its own, registered with RegisterDeviceNotificationW. The devices present when it starts
// listening are told as arrivals too, since the bus has no port names for the station's own look
// at them. The types are Windows 8's.
#undef _WIN32_WINNT
// Set ahead of every include, because the Windows headers declare the CM_NOTIFY types only for
// this target level or higher.
#define _WIN32_WINNT 0x0602
#undef WINVER
#define WINVER 0x0602

#include "cli/station/DeviceArrivals.h"
#include "cli/station/NotifiedArrivals.h"
#include "text/Wide.h"

#include <windows.h>

#include <initguid.h>

#include <cfgmgr32.h>
#include <dbt.h>
#include <usbiodef.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace cli {

namespace {

using RegisterNotification = CONFIGRET(WINAPI*)(PCM_NOTIFY_FILTER, PVOID, PCM_NOTIFY_CALLBACK,
                                                PHCMNOTIFICATION);
using UnregisterNotification = CONFIGRET(WINAPI*)(HCMNOTIFICATION);
using InterfaceListSize = CONFIGRET(WINAPI*)(PULONG, LPGUID, DEVINSTID_W, ULONG);
using InterfaceList = CONFIGRET(WINAPI*)(LPGUID, DEVINSTID_W, PZZWSTR, ULONG, ULONG);

// One object is one listening session, by one of two routes: Register fills m_registration, or
// ListenOnWindow starts m_windowThread. Both routes end in Notify, and the destructor undoes
// whichever was taken, also when Listen failed halfway.
class SystemArrivals final : public NotifiedArrivals {
public:
    SystemArrivals() : NotifiedArrivals("Windows' device notifications") {}
    ~SystemArrivals() override {
        // Waits for a callback in progress; none comes after it.
        if (m_registration != nullptr) {
            m_unregister(m_registration);
        }
        if (m_windowThread.joinable()) {
            // The loop in WindowThread ends on WM_QUIT, and the thread then releases its own
            // registration and window before the join returns.
            PostThreadMessageW(m_windowThreadId, WM_QUIT, 0, 0);
            m_windowThread.join();
        }
        // Last, since m_unregister points into this library.
        if (m_library != nullptr) {
            FreeLibrary(m_library);
        }
    }
    // The object's address is held by the system as the callback context or in the window's user
    // data, so it must stay where it was made.
    SystemArrivals(const SystemArrivals&) = delete;
    SystemArrivals& operator=(const SystemArrivals&) = delete;

    fileio::Expected<void> Listen() {
        m_library = LoadLibraryW(L"cfgmgr32.dll");
        // Null for a missing library as well as for a missing function, so both cases take the
        // same fallback below.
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
        // Both functions are required, because a registration that could not be taken back would
        // go on calling into a destroyed object.
        fileio::Expected<void> listening =
            registerNotification == nullptr || m_unregister == nullptr
                ? ListenOnWindow()
                : Register(registerNotification);
        if (!listening) {
            return listening;
        }
        // Independent of the route chosen above: the window route gets the present devices too
        // wherever these two functions exist. Without them only later arrivals are told.
        if (listSize != nullptr && list != nullptr) {
            TellPresent(listSize, list);
        }
        return {};
    }

private:
    fileio::Expected<void> Register(RegisterNotification registerNotification) {
        CM_NOTIFY_FILTER filter{};
        filter.cbSize = sizeof filter;
        filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
        filter.u.DeviceInterface.ClassGuid = GUID_DEVINTERFACE_USB_DEVICE;
        // `this` comes back as the context of OnNotification, which may run on another thread from
        // the moment the registration stands.
        const CONFIGRET registered =
            registerNotification(&filter, this, &SystemArrivals::OnNotification, &m_registration);
        if (registered != CR_SUCCESS) {
            // Null keeps the destructor from unregistering something that was never registered.
            m_registration = nullptr;
            return fileio::Error{
                "cannot register for device notifications (configuration manager error " +
                std::to_string(registered) + ")"};
        }
        return {};
    }

    // Those present already, after the registration so that none falls between the two.
    void TellPresent(InterfaceListSize listSize, InterfaceList list) {
        GUID usbDevices = GUID_DEVINTERFACE_USB_DEVICE;
        // The list can grow between asking its size and fetching it. Only CR_BUFFER_SMALL leads to
        // another try, three in all; any other result ends the loop, and a failure here does not
        // fail Listen.
        for (int attempt = 0; attempt < 3; ++attempt) {
            ULONG size = 0;
            if (listSize(&size, &usbDevices, nullptr, CM_GET_DEVICE_INTERFACE_LIST_PRESENT) !=
                CR_SUCCESS) {
                break;
            }
            // One element more than `list` is told of, so that a zero stands at the end whatever
            // was written and the walk below stops.
            std::vector<wchar_t> links(size + 1, L'\0');
            const CONFIGRET got = list(&usbDevices, nullptr, links.data(), size,
                                       CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
            if (got == CR_BUFFER_SMALL) {
                continue; // one more came meanwhile
            }
            if (got == CR_SUCCESS) {
                // The links lie one after another, each with its own terminator, and an empty one
                // ends the list. With "ab" and "cde" the walk visits offsets 0 and 3 and stops at
                // the zero at 7.
                for (const wchar_t* link = links.data(); *link != L'\0'; link += wcslen(link) + 1) {
                    // A device that arrives after the registration but before the list is fetched
                    // can be told twice, here and by its notification.
                    Notify(true, text::Utf8OfWide(link));
                }
            }
            break;
        }
    }

    fileio::Expected<void> ListenOnWindow() {
        // Shared: the thread may still be inside set_value when this call has its outcome.
        auto started = std::make_shared<std::promise<std::string>>();
        std::future<std::string> outcome = started->get_future();
        try {
            m_windowThread = std::thread([this, started] { WindowThread(*started); });
        } catch (const std::system_error&) {
            return fileio::Error{"cannot start the thread that takes the device notifications"};
        }
        // Blocks until WindowThread has either failed, with the reason as text, or is listening,
        // with an empty text. After a failure the join leaves the thread not joinable, so the
        // destructor posts nothing to it.
        if (std::string whyNot = outcome.get(); !whyNot.empty()) {
            m_windowThread.join();
            return fileio::Error{std::move(whyNot)};
        }
        return {};
    }

    // Window, registration and message loop share this thread because a window's messages go to
    // the thread that created it, and only that thread may destroy it. Each path sets `started`
    // exactly once; otherwise ListenOnWindow would wait forever.
    void WindowThread(std::promise<std::string>& started) {
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = &SystemArrivals::OnWindowMessage;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = L"KeelflashStationArrivals";
        // The result is not needed: if the class exists from an earlier session the window is made
        // from that one, and any other failure shows in CreateWindowExW.
        RegisterClassW(&windowClass);
        const HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0,
                                            HWND_MESSAGE, nullptr, instance, nullptr);
        if (window == nullptr) {
            started.set_value("cannot make the window for device notifications (Windows error " +
                              std::to_string(GetLastError()) + ")");
            return;
        }
        // Before the registration, so that the first device message already finds its object.
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = GUID_DEVINTERFACE_USB_DEVICE;
        const HDEVNOTIFY registration =
            RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        if (registration == nullptr) {
            started.set_value("cannot register for device notifications (Windows error " +
                              std::to_string(GetLastError()) + ")");
            DestroyWindow(window);
            return;
        }
        // Written before set_value and read by the destructor only after ListenOnWindow has the
        // outcome, so the promise orders the two without a lock.
        m_windowThreadId = GetCurrentThreadId();
        started.set_value({});
        MSG message;
        // GetMessageW returns 0 for WM_QUIT and -1 on an error; both end the loop.
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            DispatchMessageW(&message);
        }
        UnregisterDeviceNotification(registration);
        DestroyWindow(window);
    }

    static LRESULT CALLBACK OnWindowMessage(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
        // Some device events carry no data, hence the check of lParam before the header is read.
        if (message == WM_DEVICECHANGE &&
            (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE) && lParam != 0) {
            const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
            auto* self =
                reinterpret_cast<SystemArrivals*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            // The header's type decides which structure follows, so the name is read only after
            // this check. The user data is still null for messages sent while the window is being
            // created.
            if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE && self != nullptr) {
                self->Notify(wParam == DBT_DEVICEARRIVAL,
                             text::Utf8OfWide(
                                 reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam)
                                     ->dbcc_name));
            }
            return TRUE;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    static DWORD CALLBACK OnNotification(HCMNOTIFICATION, PVOID context, CM_NOTIFY_ACTION action,
                                         PCM_NOTIFY_EVENT_DATA data, DWORD) {
        // The filter type tells which member of the union is filled; other actions are
        // acknowledged and ignored.
        if (data != nullptr && data->FilterType == CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE &&
            (action == CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL ||
             action == CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL)) {
            static_cast<SystemArrivals*>(context)->Notify(
                action == CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL,
                text::Utf8OfWide(data->u.DeviceInterface.SymbolicLink));
        }
        return ERROR_SUCCESS;
    }

    HMODULE m_library = nullptr;
    UnregisterNotification m_unregister = nullptr;
    // Non-null only while a registration by Register stands.
    HCMNOTIFICATION m_registration = nullptr;
    std::thread m_windowThread;
    DWORD m_windowThreadId = 0;
};

} // namespace

fileio::Expected<std::unique_ptr<DeviceArrivals>> ListenForDevices() {
    auto arrivals = std::make_unique<SystemArrivals>();
    // On failure `arrivals` goes out of scope here, and its destructor releases whatever Listen
    // had acquired.
    if (fileio::Expected<void> listening = arrivals->Listen(); !listening) {
        return listening.Failure();
    }
    return std::unique_ptr<DeviceArrivals>(std::move(arrivals));
}

} // namespace cli
