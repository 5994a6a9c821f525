// The WinUSB bus's system calls on Windows: setupapi for the present USB device interfaces,
// CreateFile and winusb.dll for the device. The device needs the WinUSB driver bound to it.
#include "WinUsbBus.h"
#include "WinUsbSystem.h"

// windows.h first, and initguid.h before the header whose interface class it defines.
#include <windows.h>

#include <initguid.h>

#include <usbiodef.h>

#include <setupapi.h>
#include <winusb.h>

#include <map>

namespace orvusb {
namespace {

struct OpenedWinUsb {
    HANDLE file = INVALID_HANDLE_VALUE;
    WINUSB_INTERFACE_HANDLE usb = nullptr;
    std::map<std::uint8_t, unsigned> timeouts; // what each pipe's policy is set to now
};

std::wstring Widened(const std::string& text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length > 0 ? length : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), length);
    wide.resize(wide.size() - 1);
    return wide;
}

std::string Utf8Of(const wchar_t* wide) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(length > 0 ? length : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), length, nullptr, nullptr);
    text.resize(text.size() - 1);
    return text;
}

class WindowsUsbSystem final : public WinUsbSystem {
public:
    bool PresentDevicePaths(std::vector<std::string>& paths, unsigned long& error) override {
        const HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_USB_DEVICE, nullptr, nullptr,
                                                  DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (set == INVALID_HANDLE_VALUE) {
            error = GetLastError();
            return false;
        }
        SP_DEVICE_INTERFACE_DATA interface {};
        interface.cbSize = sizeof interface;
        for (DWORD index = 0; SetupDiEnumDeviceInterfaces(
                 set, nullptr, &GUID_DEVINTERFACE_USB_DEVICE, index, &interface);
             ++index) {
            DWORD size = 0;
            SetupDiGetDeviceInterfaceDetailW(set, &interface, nullptr, 0, &size, nullptr);
            if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
                continue;
            }
            std::vector<std::uint8_t> block(size);
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(block.data());
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
            if (SetupDiGetDeviceInterfaceDetailW(set, &interface, detail, size, nullptr, nullptr)) {
                paths.push_back(Utf8Of(detail->DevicePath));
            }
        }
        SetupDiDestroyDeviceInfoList(set);
        return true;
    }

    Device Open(const std::string& path, unsigned long& error) override {
        auto opened = std::make_unique<OpenedWinUsb>();
        opened->file = CreateFileW(Widened(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
        if (opened->file == INVALID_HANDLE_VALUE) {
            error = GetLastError();
            return nullptr;
        }
        if (!WinUsb_Initialize(opened->file, &opened->usb)) {
            error = GetLastError();
            CloseHandle(opened->file);
            return nullptr;
        }
        return opened.release();
    }

    void Close(Device device) override {
        auto* opened = static_cast<OpenedWinUsb*>(device);
        WinUsb_Free(opened->usb);
        CloseHandle(opened->file);
        delete opened;
    }

    bool DeviceDescriptor(Device device, WinUsbDeviceDescriptor& descriptor) override {
        USB_DEVICE_DESCRIPTOR raw{};
        ULONG got = 0;
        if (!WinUsb_GetDescriptor(Usb(device), USB_DEVICE_DESCRIPTOR_TYPE, 0, 0,
                                  reinterpret_cast<PUCHAR>(&raw), sizeof raw, &got) ||
            got < sizeof raw) {
            return false;
        }
        descriptor = {raw.idVendor, raw.idProduct, raw.iSerialNumber};
        return true;
    }

    bool InterfacePipes(Device device, std::uint8_t& number,
                        std::vector<WinUsbPipe>& pipes) override {
        USB_INTERFACE_DESCRIPTOR interface {};
        if (!WinUsb_QueryInterfaceSettings(Usb(device), 0, &interface)) {
            return false;
        }
        number = interface.bInterfaceNumber;
        for (UCHAR index = 0; index < interface.bNumEndpoints; ++index) {
            WINUSB_PIPE_INFORMATION pipe{};
            if (!WinUsb_QueryPipe(Usb(device), 0, index, &pipe)) {
                return false;
            }
            pipes.push_back({pipe.PipeId, static_cast<std::uint8_t>(pipe.PipeType)});
        }
        return true;
    }

    bool StringDescriptor(Device device, std::uint8_t index, std::u16string& text) override {
        constexpr USHORT ENGLISH_US = 0x0409;
        std::uint8_t raw[256] = {};
        ULONG got = 0;
        if (!WinUsb_GetDescriptor(Usb(device), USB_STRING_DESCRIPTOR_TYPE, index, ENGLISH_US, raw,
                                  sizeof raw, &got) ||
            got < 2) {
            return false;
        }
        const ULONG length = raw[0] < got ? raw[0] : got;
        text.clear();
        for (ULONG i = 2; i + 1 < length; i += 2) {
            text += static_cast<char16_t>(raw[i] | (raw[i + 1] << 8));
        }
        return true;
    }

    bool Transfer(Device device, std::uint8_t endpoint, std::uint8_t* data, unsigned length,
                  unsigned timeout, unsigned& transferred, unsigned long& error) override {
        auto* opened = static_cast<OpenedWinUsb*>(device);
        transferred = 0;
        if (auto known = opened->timeouts.find(endpoint);
            known == opened->timeouts.end() || known->second != timeout) {
            ULONG value = timeout;
            if (!WinUsb_SetPipePolicy(opened->usb, endpoint, PIPE_TRANSFER_TIMEOUT, sizeof value,
                                      &value)) {
                error = GetLastError();
                return false;
            }
            opened->timeouts[endpoint] = timeout;
        }
        ULONG done = 0;
        const BOOL ok = (endpoint & 0x80) != 0
                            ? WinUsb_ReadPipe(opened->usb, endpoint, data, length, &done, nullptr)
                            : WinUsb_WritePipe(opened->usb, endpoint, data, length, &done, nullptr);
        transferred = done;
        if (!ok) {
            error = GetLastError();
        }
        return ok != FALSE;
    }

    bool ResetPipe(Device device, std::uint8_t endpoint) override {
        return WinUsb_ResetPipe(Usb(device), endpoint) != FALSE;
    }

private:
    static WINUSB_INTERFACE_HANDLE Usb(Device device) {
        return static_cast<OpenedWinUsb*>(device)->usb;
    }
};

} // namespace

std::unique_ptr<WinUsbSystem> MakeWindowsUsbSystem() {
    return std::make_unique<WindowsUsbSystem>();
}

std::unique_ptr<UsbBus> OpenSystemUsbBus(std::string&) {
    return MakeWinUsbBus(MakeWindowsUsbSystem());
}

} // namespace orvusb
