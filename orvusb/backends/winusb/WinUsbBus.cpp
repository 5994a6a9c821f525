#include "orvusb/backends/winusb/WinUsbBus.h"

#include "text/Utf16.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>

namespace orvusb {
namespace {

constexpr std::uint16_t DEVICE_VENDOR = 0xB464;

UsbError ErrorOf(unsigned long error) {
    switch (error) {
    case 0:
        return UsbError::None;
    case WINUSB_ERROR_ACCESS_DENIED:
        return UsbError::Access;
    case WINUSB_ERROR_SHARING_VIOLATION:
    case WINUSB_ERROR_BUSY:
        return UsbError::Busy;
    case WINUSB_ERROR_SEM_TIMEOUT:
        return UsbError::Timeout;
    case WINUSB_ERROR_GEN_FAILURE:
        return UsbError::Pipe;
    // What a device that went away makes WinUSB and the I/O manager say: taken as an unplug, so
    // that the handle is let go and the device looked for again.
    case WINUSB_ERROR_FILE_NOT_FOUND:
    case WINUSB_ERROR_BAD_COMMAND:
    case WINUSB_ERROR_DEV_NOT_EXIST:
    case WINUSB_ERROR_NO_SUCH_DEVICE:
    case WINUSB_ERROR_DEVICE_NOT_CONNECTED:
        return UsbError::NoDevice;
    default:
        return UsbError::Io;
    }
}

constexpr std::uint16_t ENGLISH_US = 0x0409;

// Where a listed device's interfaces are reached: the device's own path, or on a composite
// device the paths of its interfaces bound to WinUSB, each holding some of them.
struct DeviceRoute {
    std::vector<std::string> paths;
    std::map<std::uint8_t, std::size_t> pathOfInterface;
    std::map<std::uint8_t, std::size_t> pathOfEndpoint;
    std::map<std::uint8_t, unsigned> maxPacketOfEndpoint;
};

// An opened device, its paths opened as they are needed and closed with the handle. An
// interface is WinUSB's from its path's open on, so claiming one asks nothing more of the system
// than that open.
class WinUsbHandle final : public UsbDeviceHandle {
public:
    WinUsbHandle(WinUsbSystem& system, DeviceRoute route)
        : m_system(system), m_route(std::move(route)), m_opened(m_route.paths.size(), nullptr) {}
    ~WinUsbHandle() override {
        for (WinUsbSystem::Device device : m_opened) {
            if (device != nullptr) {
                m_system.Close(device);
            }
        }
    }

    UsbError OpenPath(std::size_t path) {
        if (m_opened[path] != nullptr) {
            return UsbError::None;
        }
        unsigned long error = 0;
        m_opened[path] = m_system.Open(m_route.paths[path], error);
        if (m_opened[path] == nullptr) {
            return ErrorOf(error == 0 ? WINUSB_ERROR_GEN_FAILURE : error);
        }
        return UsbError::None;
    }

    // In the device's first language, as a device with one other than US English names its
    // serial only in that one.
    UsbError ReadSerial(std::uint8_t index, std::string& serial) override {
        WinUsbSystem::Device device = AnyOpened();
        if (device == nullptr) {
            return UsbError::Io;
        }
        std::u16string languages;
        const std::uint16_t language =
            m_system.StringDescriptor(device, 0, 0, languages) && !languages.empty()
                ? static_cast<std::uint16_t>(languages[0])
                : ENGLISH_US;
        std::u16string text;
        if (!m_system.StringDescriptor(device, index, language, text)) {
            return UsbError::Io;
        }
        serial = text::Utf8Of(text);
        return UsbError::None;
    }
    UsbError Claim(std::uint8_t interface) override {
        const auto path = m_route.pathOfInterface.find(interface);
        return path == m_route.pathOfInterface.end() ? UsbError::NotFound : OpenPath(path->second);
    }
    void Release(std::uint8_t) override {}
    UsbError ClearHalt(std::uint8_t endpoint) override {
        WinUsbSystem::Device device = OfEndpoint(endpoint);
        return device != nullptr && m_system.ResetPipe(device, endpoint) ? UsbError::None
                                                                         : UsbError::Io;
    }
    UsbError Transfer(const UsbEndpointInfo& endpoint, std::uint8_t* data, int length,
                      unsigned timeout, int& transferred) override {
        transferred = 0;
        WinUsbSystem::Device device = OfEndpoint(endpoint.address);
        if (device == nullptr) {
            return UsbError::Io;
        }
        const auto asked = static_cast<unsigned>(length);
        // A read asks for whole packets: what the device sends beyond `length` then ends here,
        // reported as an overflow as libusb reports it, rather than being kept by WinUSB for the
        // next read, which would take it for the next answer.
        const unsigned packet = endpoint.IsIn() ? MaxPacket(endpoint.address) : 0;
        std::uint8_t* buffer = data;
        unsigned room = asked;
        if (packet != 0 && asked % packet != 0) {
            room = (asked / packet + 1) * packet;
            m_scratch.resize(room);
            buffer = m_scratch.data();
        }
        unsigned done = 0;
        unsigned long error = 0;
        const bool ok =
            m_system.Transfer(device, endpoint.address, buffer, room, timeout, done, error);
        done = done > room ? room : done;
        UsbError result = ok ? UsbError::None : (error == 0 ? UsbError::Io : ErrorOf(error));
        if (done > asked) {
            done = asked;
            if (result == UsbError::None) {
                result = UsbError::Overflow;
            }
        }
        if (buffer != data && done > 0) {
            std::memcpy(data, buffer, done);
        }
        transferred = static_cast<int>(done);
        return result;
    }

private:
    WinUsbSystem::Device AnyOpened() const {
        for (WinUsbSystem::Device device : m_opened) {
            if (device != nullptr) {
                return device;
            }
        }
        return nullptr;
    }
    WinUsbSystem::Device OfEndpoint(std::uint8_t endpoint) const {
        const auto path = m_route.pathOfEndpoint.find(endpoint);
        return path == m_route.pathOfEndpoint.end() ? nullptr : m_opened[path->second];
    }
    unsigned MaxPacket(std::uint8_t endpoint) const {
        const auto found = m_route.maxPacketOfEndpoint.find(endpoint);
        return found == m_route.maxPacketOfEndpoint.end() ? 0 : found->second;
    }

    WinUsbSystem& m_system;
    DeviceRoute m_route;
    std::vector<WinUsbSystem::Device> m_opened; // by path; null: not opened (yet)
    std::vector<std::uint8_t> m_scratch;
};

class WinUsbBus final : public UsbBus {
public:
    explicit WinUsbBus(std::unique_ptr<WinUsbSystem> system) : m_system(std::move(system)) {}

    // Only devices of the kit's vendor are opened to read their descriptors: opening one holds
    // it exclusively for that moment, which no other program's device should suffer.
    UsbError List(std::vector<UsbDeviceInfo>& devices) override {
        devices.clear();
        m_routes.clear();
        std::vector<WinUsbPresentDevice> present;
        unsigned long error = 0;
        if (!m_system->PresentDevices(present, error)) {
            return ErrorOf(error);
        }
        for (const WinUsbPresentDevice& device : present) {
            UsbDeviceInfo info;
            if (!ParseDevicePathIds(device.path, info.vendor, info.product) ||
                info.vendor != DEVICE_VENDOR) {
                continue;
            }
            DeviceRoute listed;
            if (!Describe(device.path, info, listed)) {
                // A composite device: the generic parent driver holds the device's own path, and
                // WinUSB, where it is bound, each interface's.
                for (const std::string& path : device.interfacePaths) {
                    Describe(path, info, listed);
                }
            }
            if (listed.paths.empty()) {
                continue; // not bound to WinUSB, or held by another program: not usable now
            }
            info.key = m_routes.size();
            // Windows names no bus and address; the position in the listing stands in.
            info.address = static_cast<std::uint8_t>(m_routes.size() + 1);
            m_routes.push_back(std::move(listed));
            devices.push_back(std::move(info));
        }
        return UsbError::None;
    }

    // WinUSB refuses a device that another program holds open, and one whose binding does not
    // let this user: no udev on Windows.
    std::string PermissionHint(const std::string& what) const override {
        return "no permission to open " + what +
               "; close any other program that uses it (WinUSB lets one program at a time open a "
               "device), or bind it to WinUSB again as the README's Windows section says";
    }

    UsbError Open(const UsbDeviceInfo& device, std::unique_ptr<UsbDeviceHandle>& handle) override {
        if (device.key >= m_routes.size()) {
            return UsbError::NotFound;
        }
        auto opened = std::make_unique<WinUsbHandle>(*m_system, m_routes[device.key]);
        // The first path the listing could open: enough to read the serial; the interface's
        // own is opened when it is claimed.
        if (const UsbError error = opened->OpenPath(0); error != UsbError::None) {
            return error;
        }
        handle = std::move(opened);
        return UsbError::None;
    }

private:
    // Opens `path`, adds the device's descriptor (the first time) and the interfaces the path
    // reaches to `info`, and where they are to `listed`; false when the path cannot be opened
    // or read.
    bool Describe(const std::string& path, UsbDeviceInfo& info, DeviceRoute& listed) {
        unsigned long error = 0;
        WinUsbSystem::Device device = m_system->Open(path, error);
        if (device == nullptr) {
            return false;
        }
        WinUsbDeviceDescriptor descriptor;
        std::vector<WinUsbInterface> interfaces;
        const bool described = m_system->DeviceDescriptor(device, descriptor) &&
                               m_system->Interfaces(device, interfaces);
        m_system->Close(device);
        if (!described) {
            return false;
        }
        if (listed.paths.empty()) {
            info.vendor = descriptor.vendor;
            info.product = descriptor.product;
            info.serialIndex = descriptor.serialIndex;
        }
        const std::size_t at = listed.paths.size();
        listed.paths.push_back(path);
        for (const WinUsbInterface& interface : interfaces) {
            if (listed.pathOfInterface.count(interface.number) != 0) {
                continue; // already reached through another path
            }
            listed.pathOfInterface[interface.number] = at;
            UsbInterfaceInfo entry{interface.number, {}};
            for (const WinUsbPipe& pipe : interface.pipes) {
                entry.endpoints.push_back({pipe.endpoint, pipe.type});
                listed.pathOfEndpoint[pipe.endpoint] = at;
                listed.maxPacketOfEndpoint[pipe.endpoint] = pipe.maxPacket;
            }
            info.interfaces.push_back(std::move(entry));
        }
        return true;
    }

    std::unique_ptr<WinUsbSystem> m_system;
    std::vector<DeviceRoute> m_routes; // of the latest List, by key
};

bool HexField(const std::string& lower, const char* field, std::uint16_t& value) {
    const size_t at = lower.find(field);
    if (at == std::string::npos || at + 4 + 4 > lower.size()) {
        return false;
    }
    const std::string digits = lower.substr(at + 4, 4);
    for (char ch : digits) {
        if (!std::isxdigit(static_cast<unsigned char>(ch))) {
            return false;
        }
    }
    value = static_cast<std::uint16_t>(std::strtoul(digits.c_str(), nullptr, 16));
    return true;
}

} // namespace

bool ParseDevicePathIds(const std::string& path, std::uint16_t& vendor, std::uint16_t& product) {
    std::string lower;
    for (char ch : path) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    return HexField(lower, "vid_", vendor) && HexField(lower, "pid_", product);
}

std::unique_ptr<UsbBus> MakeWinUsbBus(std::unique_ptr<WinUsbSystem> system) {
    return std::make_unique<WinUsbBus>(std::move(system));
}

} // namespace orvusb
