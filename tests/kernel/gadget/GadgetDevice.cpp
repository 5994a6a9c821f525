#include "GadgetDevice.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace gadget {
namespace {

using orvusb::FaultKind;

// Longer than any timeout the host uses (1000 ms), so a host that reads late still gets its
// answer, yet short enough that a host that gave up does not keep the device waiting for ever.
constexpr unsigned kAnswerWaitMs = 3000;

// What the host can announce: the finishing frame and the block-write frame.
constexpr std::size_t kLengthsToPredict[] = {orvusb::kFinishFrameLength, orvusb::kBlockFrameLength};

} // namespace

GadgetDevice::GadgetDevice(std::vector<orvusb::FaultEntry> faults,
                           std::optional<orvusb::FlashFile> flash, ConfigfsGadget& usb,
                           FunctionFsPipes& pipes, bool trace)
    : device_(orvusb::FaultPlan(faults)), shadow_(faults), flash_(std::move(flash)), usb_(usb),
      pipes_(pipes), trace_(trace) {}

std::optional<std::string> GadgetDevice::LoadFlash() {
    return flash_ ? flash_->Load(device_.Model().Flash()) : std::nullopt;
}

bool GadgetDevice::KeepFlash() {
    if (!flash_)
        return true;
    if (const auto failure = flash_->Save(device_.Model().Flash())) {
        std::fprintf(stderr, "keelflash-gadget: %s\n", failure->c_str());
        return false;
    }
    return true;
}

void GadgetDevice::Serve(const std::atomic<bool>& stop) {
    while (!stop) {
        if (device_.Unplugged()) {
            // Gone for good, as the emulator's device: wait to be stopped.
            pipes_.WaitConfigured(stop);
            continue;
        }
        if (!pipes_.WaitConfigured(stop))
            continue;
        while (!stop && Exchange()) {
        }
    }
}

std::optional<FaultKind> GadgetDevice::PredictHeaderFault() const {
    std::optional<FaultKind> agreed;
    bool first = true;
    for (const std::size_t length : kLengthsToPredict) {
        orvusb::FaultPlan trial = shadow_;
        const auto fault = trial.AtHeader(exchanges_ + 1, length);
        if (first)
            agreed = fault;
        else if (fault != agreed)
            return std::nullopt;
        first = false;
    }
    return agreed;
}

std::optional<FaultKind> GadgetDevice::PredictFrameFault(const std::uint8_t* firstBytes,
                                                         std::size_t count) const {
    std::array<std::uint8_t, orvusb::kMaxFrameLength> frame{};
    const std::size_t length = device_.Model().AnnouncedLength();
    std::copy_n(firstBytes, std::min(count, length), frame.begin());
    orvusb::FaultPlan trial = shadow_;
    return trial.AtFrame(std::span(frame.data(), length));
}

void GadgetDevice::FeedHeader(std::span<const std::uint8_t> bytes) {
    if (!device_.Unplugged()) {
        ++exchanges_;
        if (trace_) {
            // On the clock of /proc/uptime, so that a test can line the device's exchanges up
            // with what the host printed.
            timespec now{};
            clock_gettime(CLOCK_BOOTTIME, &now);
            std::printf("exchange %llu at %lld.%02ld\n",
                        static_cast<unsigned long long>(exchanges_),
                        static_cast<long long>(now.tv_sec), now.tv_nsec / 10000000);
            std::fflush(stdout);
        }
        const std::size_t announced =
            bytes.size() == 2 ? (std::size_t{bytes[0]} << 8) | bytes[1] : std::size_t{0};
        shadow_.AtHeader(exchanges_, announced);
    }
    device_.OnHeader(bytes);
}

orvusb::FrameOutcome GadgetDevice::FeedFrame(std::span<const std::uint8_t> bytes) {
    if (!device_.Unplugged() && device_.Model().AwaitingFrame())
        shadow_.AtFrame(bytes);
    return device_.OnFrame(bytes);
}

bool GadgetDevice::Exchange() {
    using orvusb::AckAnswer;
    const auto headerFault = PredictHeaderFault();
    if (headerFault == FaultKind::Unplug) {
        const std::uint8_t header[2] = {0x10, 0x04};
        FeedHeader(header);
        usb_.Unbind();
        std::printf("gadget unplugged by the fault list at exchange %llu\n",
                    static_cast<unsigned long long>(exchanges_));
        std::fflush(stdout);
        return false;
    }
    if (headerFault == FaultKind::NoHeader) {
        // The device model sees the broken header the emulator would see; the host sees its
        // write fail on the stalled endpoint and clears the halt.
        const std::uint8_t header[2] = {0x10, 0x04};
        FeedHeader(header);
        pipes_.Halt(Endpoint::Header);
        return pipes_.Configured();
    }

    const Transfer header = pipes_.Read(Endpoint::Header, buffer_.data(), 512, 0);
    if (header.kind != Transfer::Kind::Done)
        return false;
    FeedHeader(std::span(buffer_.data(), header.count));
    if (device_.Unplugged()) {
        usb_.Unbind();
        return false;
    }

    const AckAnswer ack = device_.OnAckRead();
    if (ack.kind == AckAnswer::Kind::Withheld)
        return true;
    if (ack.kind == AckAnswer::Kind::Nothing) {
        return pipes_.Write(Endpoint::Ack, nullptr, 0, kAnswerWaitMs).kind != Transfer::Kind::Gone;
    }
    const Transfer acked = pipes_.Write(Endpoint::Ack, &ack.byte, 1, kAnswerWaitMs);
    if (acked.kind != Transfer::Kind::Done)
        return acked.kind == Transfer::Kind::TimedOut;
    if (!device_.Model().AwaitingFrame())
        return true;

    // The frame. A device cannot give a packet back, so to take one byte less it must know
    // before the last packet arrives: the first packet tells which block the frame carries.
    const std::size_t length = device_.Model().AnnouncedLength();
    const std::size_t packet = pipes_.MaxPacket(Endpoint::Frame);
    std::size_t received = 0;
    std::size_t want = length;
    if (length > packet) {
        const Transfer first = pipes_.Read(Endpoint::Frame, buffer_.data(), packet, kAnswerWaitMs);
        if (first.kind == Transfer::Kind::Gone)
            return false;
        received = first.count;
        if (first.kind == Transfer::Kind::TimedOut || received < packet) {
            want = received; // the host sent less than it announced, or nothing
        }
    }
    if (want > received) {
        if (PredictFrameFault(buffer_.data(), received) == FaultKind::ShortFrame)
            --want;
        const Transfer rest =
            pipes_.Read(Endpoint::Frame, buffer_.data() + received, want - received, kAnswerWaitMs);
        if (rest.kind == Transfer::Kind::Gone)
            return false;
        // A request the host's packet overflowed reports an error but took the bytes it had
        // room for; what matters to the model is only that the frame was not whole.
        if (rest.kind != Transfer::Kind::TimedOut)
            received += rest.count;
        if (want < length && received == want) {
            std::fill(buffer_.begin() + static_cast<long>(received),
                      buffer_.begin() + static_cast<long>(length), 0);
            received = length; // the plan sees the frame; the fault makes it incomplete
        }
    }
    const orvusb::FrameOutcome outcome = FeedFrame(std::span(buffer_.data(), received));
    if (outcome.finished)
        KeepFlash();

    const auto echo = device_.OnEchoRead();
    if (echo.empty())
        return true;
    const Transfer echoed = pipes_.Write(Endpoint::Echo, echo.data(), echo.size(), kAnswerWaitMs);
    if (echoed.kind == Transfer::Kind::Gone)
        return false;
    // A shortened echo that fills its last packet needs a zero-length packet to end the host's
    // read before its timeout.
    if (echoed.kind == Transfer::Kind::Done && echo.size() < length &&
        echo.size() % pipes_.MaxPacket(Endpoint::Echo) == 0)
        pipes_.Write(Endpoint::Echo, nullptr, 0, kAnswerWaitMs);
    return true;
}

} // namespace gadget
