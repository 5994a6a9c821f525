// The WinUSB bus's system calls on Windows: setupapi for the present USB device interfaces (and
// the configuration manager for a composite device's interfaces), CreateFile and winusb.dll for
// the device. The device, or on a composite device its interface, needs the WinUSB driver bound
// to it.
#include "orvusb/backends/winusb/WinUsbBus.h"
#include "orvusb/backends/winusb/WinUsbSystem.h"
#include "text/Wide.h"

// windows.h first, and initguid.h before the header whose interface class it defines.
#include <windows.h>

#include <initguid.h>

#include <usbiodef.h>

#include <cfgmgr32.h>
#include <objbase.h>
#include <setupapi.h>
#include <winusb.h>

#include <map>

namespace orvusb {
namespace {

// One open device's state, kept from Open to Close and passed around as the opaque Device pointer.
// The file, `usb` and the handles in `associated` are owned here and released by Close; there is
// no destructor that does it.
struct OpenedWinUsb {
    HANDLE file = INVALID_HANDLE_VALUE;
    WINUSB_INTERFACE_HANDLE usb = nullptr;           // the interface WinUSB was bound to
    std::vector<WINUSB_INTERFACE_HANDLE> associated; // the others it reaches
    std::vector<WinUsbInterface> interfaces;
    // True only when every interface and pipe met by Open could be queried. Open succeeds either
    // way, and Interfaces hands this out as its result.
    bool described = false;
    // Keyed by the whole endpoint address with its direction bit, so 0x01 and 0x81 are separate
    // entries. The handles are copies of `usb` or of entries in `associated` and must not be freed
    // through this map.
    std::map<std::uint8_t, WINUSB_INTERFACE_HANDLE> ofEndpoint;
    // An endpoint has no entry until its first transfer has set the policy.
    std::map<std::uint8_t, unsigned> timeouts; // what each pipe's policy is set to now
};

// The interface `usb` stands for and its pipes, with their endpoints noted as reached by it.
bool DescribeInterface(OpenedWinUsb& opened, WINUSB_INTERFACE_HANDLE usb) {
    USB_INTERFACE_DESCRIPTOR descriptor{};
    // Alternate setting 0 is asked for here and again for each pipe, so the endpoint count and the
    // pipe indexes belong to the same setting.
    if (!WinUsb_QueryInterfaceSettings(usb, 0, &descriptor)) {
        return false;
    }
    WinUsbInterface iface{descriptor.bInterfaceNumber, {}};
    for (UCHAR index = 0; index < descriptor.bNumEndpoints; ++index) {
        WINUSB_PIPE_INFORMATION pipe{};
        if (!WinUsb_QueryPipe(usb, 0, index, &pipe)) {
            return false;
        }
        iface.pipes.push_back(
            {pipe.PipeId, static_cast<std::uint8_t>(pipe.PipeType), pipe.MaximumPacketSize});
        // Noted pipe by pipe, so endpoints already seen keep their route even if a later query
        // fails.
        opened.ofEndpoint[pipe.PipeId] = usb;
    }
    // Reached only after every pipe has answered, so `interfaces` never holds an interface with
    // part of its pipes.
    opened.interfaces.push_back(std::move(iface));
    return true;
}

// The device interface classes a device node declares in its settings, as WinUSB's setup (an
// INF, or the device's own descriptors) writes them: DeviceInterfaceGUIDs, a list, or
// DeviceInterfaceGUID, one.
std::vector<GUID> DeclaredInterfaceClasses(DEVINST node) {
    std::vector<GUID> classes;
    HKEY key = nullptr;
    // Only an existing key is opened, for reading, so looking changes nothing. A node without the
    // key yields an empty list, just like one that declares no classes.
    if (CM_Open_DevNode_Key(node, KEY_READ, 0, RegDisposition_OpenExisting, &key,
                            CM_REGISTRY_HARDWARE) != CR_SUCCESS) {
        return classes;
    }
    for (const wchar_t* name : {L"DeviceInterfaceGUIDs", L"DeviceInterfaceGUID"}) {
        DWORD type = 0;
        DWORD size = 0;
        // Without a buffer this call only reports the type and the size in bytes.
        if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
            (type != REG_MULTI_SZ && type != REG_SZ) || size == 0) {
            continue;
        }
        // Registry strings may be stored without their terminators, so two extra zeros end both
        // the last string and the list. A braced GUID of 38 characters stored unterminated is 76
        // bytes: 38 + 2 = 40 elements, and the walk below stops at index 39.
        std::vector<wchar_t> value(size / sizeof(wchar_t) + 2, L'\0');
        if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                             &size) != ERROR_SUCCESS) {
            continue;
        }
        // One loop serves both types: a REG_SZ value reads as a list of one, because the padding
        // supplies the empty string that ends it.
        for (const wchar_t* text = value.data(); *text != L'\0'; text += wcslen(text) + 1) {
            GUID guid{};
            // Text that is no braced GUID is passed over and the rest of the list is still read.
            if (IIDFromString(const_cast<wchar_t*>(text), &guid) == S_OK) {
                classes.push_back(guid);
            }
        }
    }
    // The loop above leaves bad values with `continue` rather than a return, so the key is closed
    // on every path that opened it.
    RegCloseKey(key);
    return classes;
}

// The present interfaces of the declared classes of each child of `parent`: on a composite
// device, its interfaces' own paths.
std::vector<std::string> InterfacePathsOf(DEVINST parent) {
    std::vector<std::string> paths;
    DEVINST child = 0;
    // Walks the direct children only. The step to the sibling sits in the loop header, so a
    // `continue` below still moves on; a device without children fails the first call and gives an
    // empty list.
    for (CONFIGRET next = CM_Get_Child(&child, parent, 0); next == CR_SUCCESS;
         next = CM_Get_Sibling(&child, child, 0)) {
        wchar_t id[MAX_DEVICE_ID_LEN] = {};
        if (CM_Get_Device_IDW(child, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) {
            continue;
        }
        for (GUID guid : DeclaredInterfaceClasses(child)) {
            ULONG length = 0;
            // The child's id limits the list to its own interfaces. The length counts characters
            // with the list's final terminator, so 1 means an empty list.
            if (CM_Get_Device_Interface_List_SizeW(
                    &length, &guid, id, CM_GET_DEVICE_INTERFACE_LIST_PRESENT) != CR_SUCCESS ||
                length <= 1) {
                continue;
            }
            // The extra zero guarantees that the walk below meets an empty string and stops inside
            // the buffer.
            std::vector<wchar_t> list(length + 1, L'\0');
            if (CM_Get_Device_Interface_ListW(&guid, id, list.data(), length,
                                              CM_GET_DEVICE_INTERFACE_LIST_PRESENT) != CR_SUCCESS) {
                continue;
            }
            for (const wchar_t* path = list.data(); *path != L'\0'; path += wcslen(path) + 1) {
                paths.push_back(text::Utf8OfWide(path));
            }
        }
    }
    return paths;
}

// Holds no state of its own: what belongs to a device lives in the OpenedWinUsb behind its Device
// pointer. The methods cast that pointer back unchecked, so it must come from Open and must not be
// used after Close.
class WindowsUsbSystem final : public WinUsbSystem {
public:
    // Appends to `devices` without clearing it. `error` is set only when the device set itself
    // cannot be had; a device whose details cannot be read is left out and the call still
    // succeeds.
    bool PresentDevices(std::vector<WinUsbPresentDevice>& devices, unsigned long& error) override {
        const HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_USB_DEVICE, nullptr, nullptr,
                                                  DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (set == INVALID_HANDLE_VALUE) {
            error = GetLastError();
            return false;
        }
        SP_DEVICE_INTERFACE_DATA iface{};
        iface.cbSize = sizeof iface;
        for (DWORD index = 0; SetupDiEnumDeviceInterfaces(
                 set, nullptr, &GUID_DEVINTERFACE_USB_DEVICE, index, &iface);
             ++index) {
            DWORD size = 0;
            // This call is expected to fail, as it has no buffer; only the size it reports
            // matters. `size` starts at 0 in each round, so if nothing is reported the check below
            // skips the device.
            SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &size, nullptr);
            if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
                continue;
            }
            std::vector<std::uint8_t> block(size);
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(block.data());
            // setupapi wants the size of the fixed structure here, not of the whole block; the
            // path takes up the rest of the block.
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
            SP_DEVINFO_DATA node{};
            node.cbSize = sizeof node;
            // The same call fills in the device node, whose children are then searched for
            // interface paths of their own.
            if (SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, size, nullptr, &node)) {
                devices.push_back(
                    {text::Utf8OfWide(detail->DevicePath), InterfacePathsOf(node.DevInst)});
            }
        }
        SetupDiDestroyDeviceInfoList(set);
        return true;
    }

    // Returns a pointer the caller must give back to Close, or null with `error` set. Failing to
    // describe the interfaces is not a failure to open; it shows later through Interfaces.
    Device Open(const std::string& path, unsigned long& error) override {
        auto opened = std::make_unique<OpenedWinUsb>();
        // WinUSB requires a handle opened for overlapped use, although the transfers below pass no
        // OVERLAPPED and therefore wait.
        opened->file = CreateFileW(text::WideOf(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
        if (opened->file == INVALID_HANDLE_VALUE) {
            error = GetLastError();
            return nullptr;
        }
        if (!WinUsb_Initialize(opened->file, &opened->usb)) {
            // Read before CloseHandle, which may replace the last error.
            error = GetLastError();
            CloseHandle(opened->file);
            return nullptr;
        }
        opened->described = DescribeInterface(*opened, opened->usb);
        // The other interfaces this one reaches, until WinUSB says there are no more.
        for (UCHAR index = 0; opened->described && index < 0xFF; ++index) {
            WINUSB_INTERFACE_HANDLE other = nullptr;
            if (!WinUsb_GetAssociatedInterface(opened->usb, index, &other)) {
                break;
            }
            // Stored before it is described, so that Close frees it even when the description
            // fails and ends the loop.
            opened->associated.push_back(other);
            opened->described = DescribeInterface(*opened, other);
        }
        return opened.release();
    }

    // Takes back the ownership Open gave away. The WinUSB handles go first and the file last,
    // since they were made from it.
    void Close(Device device) override {
        auto* opened = static_cast<OpenedWinUsb*>(device);
        for (WINUSB_INTERFACE_HANDLE other : opened->associated) {
            WinUsb_Free(other);
        }
        WinUsb_Free(opened->usb);
        CloseHandle(opened->file);
        delete opened;
    }

    bool DeviceDescriptor(Device device, WinUsbDeviceDescriptor& descriptor) override {
        USB_DEVICE_DESCRIPTOR raw{};
        ULONG got = 0;
        // A short reply counts as a failure, so the fields are taken only from a complete
        // descriptor and the caller's copy is otherwise left alone.
        if (!WinUsb_GetDescriptor(Usb(device), USB_DEVICE_DESCRIPTOR_TYPE, 0, 0,
                                  reinterpret_cast<PUCHAR>(&raw), sizeof raw, &got) ||
            got < sizeof raw) {
            return false;
        }
        descriptor = {raw.idVendor, raw.idProduct, raw.iSerialNumber};
        return true;
    }

    // The list is copied even when the result is false; it then holds the interfaces described
    // before the failing one.
    bool Interfaces(Device device, std::vector<WinUsbInterface>& interfaces) override {
        const auto* opened = static_cast<OpenedWinUsb*>(device);
        interfaces = opened->interfaces;
        return opened->described;
    }

    bool StringDescriptor(Device device, std::uint8_t index, std::uint16_t language,
                          std::u16string& text) override {
        // A descriptor states its length in one byte, so 256 bytes hold the longest.
        std::uint8_t raw[256] = {};
        ULONG got = 0;
        if (!WinUsb_GetDescriptor(Usb(device), USB_STRING_DESCRIPTOR_TYPE, index, language, raw,
                                  sizeof raw, &got) ||
            got < 2) {
            return false;
        }
        // The shorter of the stated and the received length, so neither padding nor bytes that
        // never came are read as text.
        const ULONG length = raw[0] < got ? raw[0] : got;
        text.clear();
        // Skips the two header bytes and joins little-endian pairs. With 06 03 41 00 42 00 the
        // length is 6, and i = 2 and 4 give "AB". An odd last byte is dropped.
        for (ULONG i = 2; i + 1 < length; i += 2) {
            text += static_cast<char16_t>(raw[i] | (raw[i + 1] << 8));
        }
        return true;
    }

    bool Transfer(Device device, std::uint8_t endpoint, std::uint8_t* data, unsigned length,
                  unsigned timeout, unsigned& transferred, unsigned long& error) override {
        auto* opened = static_cast<OpenedWinUsb*>(device);
        transferred = 0;
        const WINUSB_INTERFACE_HANDLE usb = Reaching(*opened, endpoint);
        // The policy is set only when the timeout differs from the endpoint's last one, which
        // spares a call for each repeated transfer. It is remembered only after success, so a
        // failed setting is tried again next time.
        if (auto known = opened->timeouts.find(endpoint);
            known == opened->timeouts.end() || known->second != timeout) {
            ULONG value = timeout;
            if (!WinUsb_SetPipePolicy(usb, endpoint, PIPE_TRANSFER_TIMEOUT, sizeof value, &value)) {
                error = GetLastError();
                return false;
            }
            opened->timeouts[endpoint] = timeout;
        }
        ULONG done = 0;
        // The top bit of the endpoint address gives the direction: 0x81 reads, 0x01 writes.
        const BOOL ok = (endpoint & 0x80) != 0
                            ? WinUsb_ReadPipe(usb, endpoint, data, length, &done, nullptr)
                            : WinUsb_WritePipe(usb, endpoint, data, length, &done, nullptr);
        // Passed on before the result is looked at, so the caller gets the count for a failed
        // transfer too.
        transferred = done;
        if (!ok) {
            error = GetLastError();
        }
        return ok != FALSE;
    }

    // Takes the same route as Transfer and leaves the remembered timeout as it is.
    bool ResetPipe(Device device, std::uint8_t endpoint) override {
        return WinUsb_ResetPipe(Reaching(*static_cast<OpenedWinUsb*>(device), endpoint),
                                endpoint) != FALSE;
    }

private:
    // An endpoint that was never noted falls back to the first interface, and WinUSB decides what
    // to make of it.
    static WINUSB_INTERFACE_HANDLE Reaching(const OpenedWinUsb& opened, std::uint8_t endpoint) {
        const auto found = opened.ofEndpoint.find(endpoint);
        return found == opened.ofEndpoint.end() ? opened.usb : found->second;
    }

    // Descriptor requests concern the whole device, so they go through the first interface
    // whatever the endpoints' routes.
    static WINUSB_INTERFACE_HANDLE Usb(Device device) {
        return static_cast<OpenedWinUsb*>(device)->usb;
    }
};

} // namespace

std::unique_ptr<WinUsbSystem> MakeWindowsUsbSystem() {
    return std::make_unique<WindowsUsbSystem>();
}

// The string for a reason stays unnamed because nothing is opened here that could give one.
std::unique_ptr<UsbBus> OpenSystemUsbBus(std::string&) {
    return MakeWinUsbBus(MakeWindowsUsbSystem());
}

} // namespace orvusb
