// The USB bus through libusb-1.0. Every libusb object is owned by one RAII holder here.
#include "orvusb/backends/usb/UsbBus.h"

#include <fstream>
#include <libusb.h>

namespace orvusb {
namespace {

// "BUS-PORT.PORT...", the form of the device's name in /sys/bus/usb/devices; "BUS-0" for a root
// hub, which has no port.
std::string PortPathOf(libusb_device* device, std::uint8_t bus) {
    // USB allows a chain of at most seven ports, so eight entries hold any path.
    std::uint8_t ports[8];
    const int count = libusb_get_port_numbers(device, ports, sizeof ports);
    std::string path = std::to_string(unsigned{bus}) + "-";
    // A negative count is an error and gives the same "BUS-0" as a root hub. Ports 1 and 4 on bus
    // 2 give "2-1.4".
    if (count <= 0) {
        return path + "0";
    }
    for (int i = 0; i < count; ++i) {
        if (i != 0) {
            path += '.';
        }
        path += std::to_string(unsigned{ports[i]});
    }
    return path;
}

// Codes without a case here, such as LIBUSB_ERROR_NO_MEM, become Other.
UsbError FromLibusb(int code) {
    switch (code) {
    case LIBUSB_SUCCESS:
        return UsbError::None;
    case LIBUSB_ERROR_NO_DEVICE:
        return UsbError::NoDevice;
    case LIBUSB_ERROR_ACCESS:
        return UsbError::Access;
    case LIBUSB_ERROR_BUSY:
        return UsbError::Busy;
    case LIBUSB_ERROR_TIMEOUT:
        return UsbError::Timeout;
    case LIBUSB_ERROR_PIPE:
        return UsbError::Pipe;
    case LIBUSB_ERROR_OVERFLOW:
        return UsbError::Overflow;
    case LIBUSB_ERROR_NOT_FOUND:
        return UsbError::NotFound;
    case LIBUSB_ERROR_IO:
        return UsbError::Io;
    default:
        return UsbError::Other;
    }
}

struct ContextDeleter {
    void operator()(libusb_context* context) const { libusb_exit(context); }
};
using Context = std::unique_ptr<libusb_context, ContextDeleter>;

// Gives back exactly one reference, so a DeviceRef may only take a pointer that was referenced for
// it.
struct DeviceUnref {
    void operator()(libusb_device* device) const { libusb_unref_device(device); }
};
using DeviceRef = std::unique_ptr<libusb_device, DeviceUnref>;

struct ConfigDeleter {
    void operator()(libusb_config_descriptor* config) const {
        libusb_free_config_descriptor(config);
    }
};
using Config = std::unique_ptr<libusb_config_descriptor, ConfigDeleter>;

// The device list, unreferencing the devices it holds when it ends.
class DeviceList {
public:
    explicit DeviceList(libusb_context* context)
        : m_count(libusb_get_device_list(context, &m_list)) {}
    // A copy would free the same list twice.
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;
    ~DeviceList() {
        // The pointer is still null when the listing failed, and then there is nothing to free.
        if (m_list != nullptr) {
            libusb_free_device_list(m_list, 1);
        }
    }
    ssize_t Count() const { return m_count; }
    libusb_device* operator[](ssize_t index) const { return m_list[index]; }

private:
    // Must stay declared before m_count: members are initialized in this order, and m_count's
    // initializer writes the list through &m_list. The other way round, the null here would
    // overwrite it.
    libusb_device** m_list = nullptr;
    ssize_t m_count;
};

// Owns an open libusb handle and closes it at its end. libusb wants that done before the context
// the handle came from is exited, so a handle must not outlive its bus's context.
class LibusbHandle final : public UsbDeviceHandle {
public:
    explicit LibusbHandle(libusb_device_handle* handle) : m_handle(handle) {
        // Not every platform can detach drivers; where it cannot, claiming says so.
        libusb_set_auto_detach_kernel_driver(m_handle, 1);
    }
    ~LibusbHandle() override { libusb_close(m_handle); }
    LibusbHandle(const LibusbHandle&) = delete;
    LibusbHandle& operator=(const LibusbHandle&) = delete;

    // As libusb reads it: control characters pass (and every non-ASCII character becomes '?').
    // The serial is kept as read, since callers match and record it; what shows it escapes it.
    UsbError ReadSerial(std::uint8_t index, std::string& serial) override {
        unsigned char text[256];
        const int length =
            libusb_get_string_descriptor_ascii(m_handle, index, text, sizeof text - 1);
        if (length < 0) {
            return FromLibusb(length);
        }
        // The copy goes by the returned length, not by a terminator. On failure above, `serial` is
        // left as it was.
        serial.assign(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
        return UsbError::None;
    }
    UsbError Claim(std::uint8_t interface) override {
        return FromLibusb(libusb_claim_interface(m_handle, interface));
    }
    void Release(std::uint8_t interface) override { libusb_release_interface(m_handle, interface); }
    UsbError ClearHalt(std::uint8_t endpoint) override {
        return FromLibusb(libusb_clear_halt(m_handle, endpoint));
    }
    // `transferred` counts even when an error is returned: a transfer that times out may already
    // have moved some bytes. The direction is in the top bit of the endpoint address, so reads and
    // writes share this path.
    UsbError Transfer(const UsbEndpointInfo& endpoint, std::uint8_t* data, int length,
                      unsigned timeout, int& transferred) override {
        transferred = 0;
        const int code = endpoint.IsInterrupt()
                             ? libusb_interrupt_transfer(m_handle, endpoint.address, data, length,
                                                         &transferred, timeout)
                             : libusb_bulk_transfer(m_handle, endpoint.address, data, length,
                                                    &transferred, timeout);
        return FromLibusb(code);
    }

private:
    libusb_device_handle* m_handle;
};

class LibusbBus final : public UsbBus {
public:
    explicit LibusbBus(Context context) : m_context(std::move(context)) {}

    UsbError List(std::vector<UsbDeviceInfo>& devices) override {
        devices.clear();
        // Keys from an earlier List are void from here on, even when the listing below fails.
        m_devices.clear();
        DeviceList list(m_context.get());
        if (list.Count() < 0) {
            return FromLibusb(static_cast<int>(list.Count()));
        }
        for (ssize_t i = 0; i < list.Count(); ++i) {
            libusb_device* device = list[i];
            libusb_device_descriptor descriptor{};
            libusb_config_descriptor* rawConfig = nullptr;
            // A device whose descriptors cannot be had, for example one that is not configured, is
            // left out instead of failing the whole listing.
            if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS ||
                libusb_get_active_config_descriptor(device, &rawConfig) != LIBUSB_SUCCESS) {
                continue;
            }
            const Config config(rawConfig);
            UsbDeviceInfo info;
            // The index this device gets in m_devices at the end of the pass. Skipped devices use
            // none up: if the second of three is skipped, the others get keys 0 and 1. Both pushes
            // below must therefore stay free of any skip between them.
            info.key = m_devices.size();
            info.bus = libusb_get_bus_number(device);
            info.address = libusb_get_device_address(device);
            info.portPath = PortPathOf(device, info.bus);
            info.vendor = descriptor.idVendor;
            info.product = descriptor.idProduct;
            info.serialIndex = descriptor.iSerialNumber;
            for (int n = 0; n < config->bNumInterfaces; ++n) {
                const libusb_interface& interface = config->interface[n];
                if (interface.num_altsetting < 1) {
                    continue;
                }
                // Only the first alternate setting is described, as that is the one in force until
                // another is selected.
                const libusb_interface_descriptor& setting = interface.altsetting[0];
                UsbInterfaceInfo described{setting.bInterfaceNumber, {}};
                for (int e = 0; e < setting.bNumEndpoints; ++e) {
                    described.endpoints.push_back(
                        {setting.endpoint[e].bEndpointAddress, setting.endpoint[e].bmAttributes});
                }
                info.interfaces.push_back(std::move(described));
            }
            // Takes a reference of its own, since the list drops its references on return and Open
            // needs the device later.
            m_devices.emplace_back(libusb_ref_device(device));
            devices.push_back(std::move(info));
        }
        return UsbError::None;
    }

    UsbError Open(const UsbDeviceInfo& device, std::unique_ptr<UsbDeviceHandle>& handle) override {
        // The info has to come from the latest List: a key within range is used as it is, whatever
        // device has it now.
        if (device.key >= m_devices.size()) {
            return UsbError::NoDevice;
        }
        libusb_device_handle* raw = nullptr;
        if (const int code = libusb_open(m_devices[device.key].get(), &raw); code != 0) {
            return FromLibusb(code);
        }
        handle = std::make_unique<LibusbHandle>(raw);
        return UsbError::None;
    }

    // The kernel read the serial when the device arrived and shows it in sysfs under the port
    // path's name; a device without one has no such attribute.
    UsbError SerialWithoutOpening(const UsbDeviceInfo& device, std::string& serial) override {
        serial.clear();
        if (device.serialIndex == 0) {
            return UsbError::None;
        }
        std::ifstream attribute("/sys/bus/usb/devices/" + device.portPath + "/serial");
        // getline drops the newline that ends the sysfs attribute. NotFound tells callers that the
        // serial is unknown here, while None with an empty serial says that the device has none.
        if (!attribute || !std::getline(attribute, serial)) {
            serial.clear();
            return UsbError::NotFound;
        }
        return UsbError::None;
    }

    // Handles opened earlier belong to the old context too, so the caller lets go of them first.
    // Until the next List, Open answers NoDevice.
    void Refresh() override {
        m_devices.clear(); // they belong to the old context
        libusb_context* raw = nullptr;
        // The new context is made before the old one is exited, so if libusb cannot start again
        // the bus goes on with the one it has.
        if (libusb_init(&raw) == 0) {
            m_context.reset(raw);
        }
    }

private:
    // Must stay before m_devices: members are destroyed in reverse order, so the device references
    // are dropped while the context still exists.
    Context m_context;
    std::vector<DeviceRef> m_devices; // from the latest List, referenced until the next one
};

} // namespace

// Sets `whyNot` only when it returns null.
std::unique_ptr<UsbBus> OpenSystemUsbBus(std::string& whyNot) {
    libusb_context* raw = nullptr;
    if (const int code = libusb_init(&raw); code != 0) {
        whyNot = std::string("cannot start libusb: ") + libusb_strerror(code);
        return nullptr;
    }
    return std::make_unique<LibusbBus>(Context(raw));
}

} // namespace orvusb
