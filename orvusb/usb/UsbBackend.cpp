#include "UsbBackend.h"

#include "RefusingBackend.h"

#include <climits>

namespace orvusb {
namespace {

Clock& RealTime() {
    static RealClock clock;
    return clock;
}

} // namespace

UsbBackend::UsbBackend(std::unique_ptr<UsbBus> bus, UsbSelection selection, Clock& clock)
    : bus_(std::move(bus)), selection_(std::move(selection)), clock_(clock) {}

UsbBackend::UsbBackend(std::unique_ptr<UsbBus> bus, UsbSelection selection)
    : UsbBackend(std::move(bus), std::move(selection), RealTime()) {}

Readiness UsbBackend::Open() {
    if (device_) {
        return {ORVUSB_EXT_OK, device_->Describe()};
    }
    if (identity_) {
        const std::uint64_t now = clock_.Now();
        if (lastLook_ && now - *lastLook_ < LOOK_AGAIN_MS) {
            return lastRefusal_;
        }
        lastLook_ = now;
        bus_->Refresh(); // the device went away: what libusb knew of the bus may be stale
    }
    auto opened = identity_ ? ReopenSameDevice(*bus_, selection_, *identity_)
                            : OpenSelectedDevice(*bus_, selection_);
    if (auto* why = std::get_if<Readiness>(&opened)) {
        lastRefusal_ = *why;
        return *why;
    }
    device_ = std::move(std::get<std::unique_ptr<OpenedDevice>>(opened));
    identity_ = DeviceIdentity::Of(*device_);
    lastLook_.reset(); // the next time it goes away, it is looked for at once
    reported_.clear();
    return {ORVUSB_EXT_OK, device_->Describe()};
}

Readiness UsbBackend::Prepare() {
    return Open();
}

unsigned UsbBackend::Write(unsigned pipe, const std::uint8_t* data, unsigned length,
                           unsigned timeout) {
    if (pipe >= kPipeCount || IsInPipe(pipe)) {
        return 0;
    }
    // libusb's transfer takes a non-const buffer for both directions; an OUT transfer only reads
    // it.
    return Transfer(pipe, const_cast<std::uint8_t*>(data), length, timeout);
}

unsigned UsbBackend::Read(unsigned pipe, std::uint8_t* data, unsigned length, unsigned timeout) {
    if (pipe >= kPipeCount || !IsInPipe(pipe)) {
        return 0;
    }
    return Transfer(pipe, data, length, timeout);
}

unsigned UsbBackend::Transfer(unsigned pipe, std::uint8_t* data, unsigned length,
                              unsigned timeout) {
    // The open device is the common case, and it must cost nothing per transfer.
    if (!device_) {
        if (const Readiness ready = Open(); ready.status != ORVUSB_EXT_OK) {
            if (ready.reason != reported_) {
                ReportLine(ready.reason);
                reported_ = ready.reason;
            }
            return 0;
        }
    }
    const UsbEndpointInfo& endpoint = device_->pipes.endpoints[pipe];
    // libusb waits for ever on a timeout of 0; the caller asked not to wait.
    const unsigned wait = timeout == 0 ? 1 : timeout;
    const int asked = static_cast<int>(length > INT_MAX ? INT_MAX : length);
    int transferred = 0;
    const UsbError error = device_->handle->Transfer(endpoint, data, asked, wait, transferred);
    if (transferred < 0 || transferred > asked) {
        transferred = 0;
    }
    switch (error) {
    case UsbError::NoDevice:
        // Unplugged: let go of it; the next call looks for the device again.
        device_.reset();
        break;
    case UsbError::Pipe:
        // A stalled endpoint would fail every later exchange too.
        device_->handle->ClearHalt(endpoint.address);
        break;
    default:
        break;
    }
    return static_cast<unsigned>(transferred);
}

} // namespace orvusb
