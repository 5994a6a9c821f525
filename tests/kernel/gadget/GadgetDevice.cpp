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
constexpr unsigned ANSWER_WAIT_MS = 3000;

// What the host can announce: the finishing frame and the block-write frame.
constexpr std::size_t LENGTHS_TO_PREDICT[] = {orvusb::FINISH_FRAME_LENGTH,
                                              orvusb::BLOCK_FRAME_LENGTH};

} // namespace

GadgetDevice::GadgetDevice(std::vector<orvusb::FaultEntry> faults,
                           std::optional<orvusb::FlashFile> flash, ConfigfsGadget& usb,
                           FunctionFsPipes& pipes, bool trace)
    : m_device(orvusb::FaultPlan(faults)), m_shadow(faults), m_flash(std::move(flash)), m_usb(usb),
      m_pipes(pipes), m_trace(trace) {}

std::optional<std::string> GadgetDevice::LoadFlash() {
    return m_flash ? m_flash->Load(m_device.Model().Flash()) : std::nullopt;
}

bool GadgetDevice::KeepFlash() {
    if (!m_flash) {
        return true;
    }
    if (const auto failure = m_flash->Save(m_device.Model().Flash())) {
        std::fprintf(stderr, "keelflash-gadget: %s\n", failure->c_str());
        return false;
    }
    return true;
}

void GadgetDevice::Serve(const std::atomic<bool>& stop) {
    while (!stop) {
        if (m_device.Unplugged()) {
            // Gone for good, as the emulator's device: wait to be stopped.
            m_pipes.WaitConfigured(stop);
            continue;
        }
        if (!m_pipes.WaitConfigured(stop)) {
            continue;
        }
        while (!stop && Exchange()) {
        }
    }
}

std::optional<FaultKind> GadgetDevice::PredictHeaderFault() const {
    std::optional<FaultKind> agreed;
    bool first = true;
    for (const std::size_t length : LENGTHS_TO_PREDICT) {
        orvusb::FaultPlan trial = m_shadow;
        const auto fault = trial.AtHeader(m_exchanges + 1, length);
        if (first) {
            agreed = fault;
        } else if (fault != agreed) {
            return std::nullopt;
        }
        first = false;
    }
    return agreed;
}

std::optional<FaultKind> GadgetDevice::PredictFrameFault(const std::uint8_t* firstBytes,
                                                         std::size_t count) const {
    std::array<std::uint8_t, orvusb::MAX_FRAME_LENGTH> frame{};
    const std::size_t length = m_device.Model().AnnouncedLength();
    std::copy_n(firstBytes, std::min(count, length), frame.begin());
    orvusb::FaultPlan trial = m_shadow;
    return trial.AtFrame(std::span(frame.data(), length));
}

void GadgetDevice::FeedHeader(std::span<const std::uint8_t> bytes) {
    if (!m_device.Unplugged()) {
        ++m_exchanges;
        if (m_trace) {
            // On the clock of /proc/uptime, so that a test can line the device's exchanges up
            // with what the host printed.
            timespec now{};
            clock_gettime(CLOCK_BOOTTIME, &now);
            std::printf("exchange %llu at %lld.%02ld\n",
                        static_cast<unsigned long long>(m_exchanges),
                        static_cast<long long>(now.tv_sec), now.tv_nsec / 10000000);
            std::fflush(stdout);
        }
        const std::size_t announced =
            bytes.size() == 2 ? (std::size_t{bytes[0]} << 8) | bytes[1] : std::size_t{0};
        m_shadow.AtHeader(m_exchanges, announced);
    }
    m_device.OnHeader(bytes);
}

orvusb::FrameOutcome GadgetDevice::FeedFrame(std::span<const std::uint8_t> bytes) {
    if (!m_device.Unplugged() && m_device.Model().AwaitingFrame()) {
        m_shadow.AtFrame(bytes);
    }
    return m_device.OnFrame(bytes);
}

bool GadgetDevice::Exchange() {
    using orvusb::AckAnswer;
    const auto headerFault = PredictHeaderFault();
    if (headerFault == FaultKind::Unplug) {
        const std::uint8_t header[2] = {0x10, 0x04};
        FeedHeader(header);
        m_usb.Unbind();
        std::printf("gadget unplugged by the fault list at exchange %llu\n",
                    static_cast<unsigned long long>(m_exchanges));
        std::fflush(stdout);
        return false;
    }
    if (headerFault == FaultKind::NoHeader) {
        // The device model sees the broken header the emulator would see; the host sees its
        // write fail on the stalled endpoint and clears the halt.
        const std::uint8_t header[2] = {0x10, 0x04};
        FeedHeader(header);
        m_pipes.Halt(Endpoint::Header);
        return m_pipes.Configured();
    }

    const Transfer header = m_pipes.Read(Endpoint::Header, m_buffer.data(), 512, 0);
    if (header.kind != Transfer::Kind::Done) {
        return false;
    }
    FeedHeader(std::span(m_buffer.data(), header.count));
    if (m_device.Unplugged()) {
        m_usb.Unbind();
        return false;
    }

    const AckAnswer ack = m_device.OnAckRead();
    if (ack.kind == AckAnswer::Kind::Withheld) {
        return true;
    }
    if (ack.kind == AckAnswer::Kind::Nothing) {
        return m_pipes.Write(Endpoint::Ack, nullptr, 0, ANSWER_WAIT_MS).kind !=
               Transfer::Kind::Gone;
    }
    const Transfer acked = m_pipes.Write(Endpoint::Ack, &ack.byte, 1, ANSWER_WAIT_MS);
    if (acked.kind != Transfer::Kind::Done) {
        return acked.kind == Transfer::Kind::TimedOut;
    }
    if (!m_device.Model().AwaitingFrame()) {
        return true;
    }

    // The frame. A device cannot give a packet back, so to take one byte less it must know
    // before the last packet arrives: the first packet tells which block the frame carries.
    const std::size_t length = m_device.Model().AnnouncedLength();
    const std::size_t packet = m_pipes.MaxPacket(Endpoint::Frame);
    std::size_t received = 0;
    std::size_t want = length;
    if (length > packet) {
        const Transfer first =
            m_pipes.Read(Endpoint::Frame, m_buffer.data(), packet, ANSWER_WAIT_MS);
        if (first.kind == Transfer::Kind::Gone) {
            return false;
        }
        received = first.count;
        if (first.kind == Transfer::Kind::TimedOut || received < packet) {
            want = received; // the host sent less than it announced, or nothing
        }
    }
    if (want > received) {
        if (PredictFrameFault(m_buffer.data(), received) == FaultKind::ShortFrame) {
            --want;
        }
        const Transfer rest = m_pipes.Read(Endpoint::Frame, m_buffer.data() + received,
                                           want - received, ANSWER_WAIT_MS);
        if (rest.kind == Transfer::Kind::Gone) {
            return false;
        }
        // A request the host's packet overflowed reports an error but took the bytes it had
        // room for; what matters to the model is only that the frame was not whole.
        if (rest.kind != Transfer::Kind::TimedOut) {
            received += rest.count;
        }
        if (want < length && received == want) {
            std::fill(m_buffer.begin() + static_cast<long>(received),
                      m_buffer.begin() + static_cast<long>(length), 0);
            received = length; // the plan sees the frame; the fault makes it incomplete
        }
    }
    const orvusb::FrameOutcome outcome = FeedFrame(std::span(m_buffer.data(), received));
    if (outcome.finished) {
        KeepFlash();
    }

    const auto echo = m_device.OnEchoRead();
    if (echo.empty()) {
        return true;
    }
    const Transfer echoed = m_pipes.Write(Endpoint::Echo, echo.data(), echo.size(), ANSWER_WAIT_MS);
    if (echoed.kind == Transfer::Kind::Gone) {
        return false;
    }
    // A shortened echo that fills its last packet needs a zero-length packet to end the host's
    // read before its timeout.
    if (echoed.kind == Transfer::Kind::Done && echo.size() < length &&
        echo.size() % m_pipes.MaxPacket(Endpoint::Echo) == 0) {
        m_pipes.Write(Endpoint::Echo, nullptr, 0, ANSWER_WAIT_MS);
    }
    return true;
}

} // namespace gadget
