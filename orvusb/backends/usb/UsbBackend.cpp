#include "orvusb/backends/usb/UsbBackend.h"

#include "orvusb/backends/RefusingBackend.h"

#include <climits>

namespace orvusb {
namespace {

Clock& RealTime() {
    static RealClock clock;
    return clock;
}

} // namespace

UsbBackend::UsbBackend(std::unique_ptr<UsbBus> bus, UsbSelection selection, Clock& clock)
    : m_bus(std::move(bus)), m_selection(std::move(selection)), m_clock(clock) {}

UsbBackend::UsbBackend(std::unique_ptr<UsbBus> bus, UsbSelection selection)
    : UsbBackend(std::move(bus), std::move(selection), RealTime()) {}

Readiness UsbBackend::Open() {
    if (m_device) {
        return {ORVUSB_EXT_OK, m_device->Describe()};
    }
    if (m_identity) {
        const std::uint64_t now = m_clock.Now();
        if (m_lastLook && now - *m_lastLook < LOOK_AGAIN_MS) {
            return m_lastRefusal;
        }
        m_lastLook = now;
        m_bus->Refresh(); // the device went away: what libusb knew of the bus may be stale
    }
    auto opened = m_identity ? ReopenSameDevice(*m_bus, m_selection, *m_identity)
                             : OpenSelectedDevice(*m_bus, m_selection);
    if (auto* why = std::get_if<Readiness>(&opened)) {
        m_lastRefusal = *why;
        return *why;
    }
    m_device = std::move(std::get<std::unique_ptr<OpenedDevice>>(opened));
    m_identity = DeviceIdentity::Of(*m_device);
    m_lastLook.reset(); // the next time it goes away, it is looked for at once
    m_reported.clear();
    return {ORVUSB_EXT_OK, m_device->Describe()};
}

Readiness UsbBackend::Prepare() {
    return Open();
}

unsigned UsbBackend::Write(unsigned pipe, const std::uint8_t* data, unsigned length,
                           unsigned timeout) {
    if (pipe >= PIPE_COUNT || IsInPipe(pipe)) {
        return 0;
    }
    // libusb's transfer takes a non-const buffer for both directions; an OUT transfer only reads
    // it.
    return Transfer(pipe, const_cast<std::uint8_t*>(data), length, timeout);
}

unsigned UsbBackend::Read(unsigned pipe, std::uint8_t* data, unsigned length, unsigned timeout) {
    if (pipe >= PIPE_COUNT || !IsInPipe(pipe)) {
        return 0;
    }
    return Transfer(pipe, data, length, timeout);
}

unsigned UsbBackend::Transfer(unsigned pipe, std::uint8_t* data, unsigned length,
                              unsigned timeout) {
    // The open device is the common case, and it must cost nothing per transfer.
    if (!m_device) {
        if (const Readiness ready = Open(); ready.status != ORVUSB_EXT_OK) {
            if (ready.reason != m_reported) {
                ReportLine(ready.reason);
                m_reported = ready.reason;
            }
            return 0;
        }
    }
    const UsbEndpointInfo& endpoint = m_device->pipes.endpoints[pipe];
    // libusb waits for ever on a timeout of 0; the caller asked not to wait.
    const unsigned wait = timeout == 0 ? 1 : timeout;
    const int asked = static_cast<int>(length > INT_MAX ? INT_MAX : length);
    int transferred = 0;
    const UsbError error = m_device->handle->Transfer(endpoint, data, asked, wait, transferred);
    if (transferred < 0 || transferred > asked) {
        transferred = 0;
    }
    switch (error) {
    case UsbError::NoDevice:
        // Unplugged: let go of it; the next call looks for the device again.
        m_device.reset();
        break;
    case UsbError::Pipe:
        // A stalled endpoint would fail every later exchange too.
        m_device->handle->ClearHalt(endpoint.address);
        break;
    default:
        break;
    }
    return static_cast<unsigned>(transferred);
}

} // namespace orvusb
