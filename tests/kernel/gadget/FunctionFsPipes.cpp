/*
 * Plays the device's side of a USB function through FunctionFS, with blocking transfers on one
 * thread and ep0 events on another. The constructor hands descriptors and strings to the kernel,
 * opens the four endpoint files and starts the event thread, which turns the host's enable and
 * disable into the flag WaitConfigured waits for. Read and Write run on the thread that built the
 * object; a process-wide timer bounds them by interrupting the system call with SIGALRM. Signal
 * handlers, the alarm flag and the timer are shared by the whole process, so one transfer at a
 * time can be timed.
 */
#include "FunctionFsPipes.h"

#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <endian.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

namespace gadget {
namespace {

// Set by the SIGALRM handler and cleared by ArmTimer, so that Read and Write can tell a timeout
// from another interruption.
std::atomic<bool> g_timerFired{false};

void OnAlarm(int) {
    g_timerFired = true;
}
// Empty, but it must be installed: an ignored signal would not interrupt the read, and the default
// action of a real-time signal ends the process.
void OnWake(int) {}

// Interrupts the ep0 event thread's blocking read at shutdown.
int WakeSignal() {
    return SIGRTMIN + 1;
}

[[noreturn]] void Fail(const std::string& operation, const std::string& path) {
    throw std::runtime_error(operation + " " + path + ": " + std::strerror(errno));
}

// Blocking FunctionFS calls end with EINTR when a signal arrives (the request is dequeued), so
// a one-shot timer on this thread bounds them. Installed without SA_RESTART on purpose.
void InstallAlarmHandler() {
    struct sigaction action {};
    action.sa_handler = OnAlarm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(SIGALRM, &action, nullptr);
    action.sa_handler = OnWake;
    ::sigaction(WakeSignal(), &action, nullptr);
}

// ITIMER_REAL is one timer for the process, so arming it replaces an earlier one. A value of 0
// would disarm it, which is why callers arm it only for a nonzero timeout.
void ArmTimer(unsigned milliseconds) {
    g_timerFired = false;
    itimerval value{};
    value.it_value.tv_sec = milliseconds / 1000;
    // The remainder goes in as microseconds: 1250 ms becomes 1 s and 250000 us.
    value.it_value.tv_usec = static_cast<suseconds_t>(milliseconds % 1000) * 1000;
    ::setitimer(ITIMER_REAL, &value, nullptr);
}

void DisarmTimer() {
    itimerval value{};
    ::setitimer(ITIMER_REAL, &value, nullptr);
}

#pragma pack(push, 1)
// Packed because the kernel reads these as a plain byte sequence: 9 bytes of interface and 4 times
// 7 of endpoints, 37 for each speed. The no_audio type matters, since the ordinary endpoint struct
// has two more bytes.
struct EndpointDescriptors {
    usb_interface_descriptor interface;
    usb_endpoint_descriptor_no_audio endpoints[4];
};
struct Descriptors {
    usb_functionfs_descs_head_v2 header;
    std::uint32_t fsCount;
    std::uint32_t hsCount;
    EndpointDescriptors fs;
    EndpointDescriptors hs;
};
constexpr char INTERFACE_NAME[] = "Velmo905 Pro upgrade pipes";
struct Strings {
    usb_functionfs_strings_head header;
    std::uint16_t language;
    // The size includes the terminating zero, which FunctionFS needs to find the end of the
    // string.
    char text[sizeof INTERFACE_NAME];
};
#pragma pack(pop)

EndpointDescriptors MakeEndpoints(std::uint16_t packetSize) {
    EndpointDescriptors set{};
    set.interface.bLength = sizeof set.interface;
    set.interface.bDescriptorType = USB_DT_INTERFACE;
    set.interface.bNumEndpoints = 4;
    set.interface.bInterfaceClass = USB_CLASS_VENDOR_SPEC;
    // Index of the first string in the table written after the descriptors; 0 would mean no
    // string.
    set.interface.iInterface = 1;
    // Pipe order: acknowledgement IN, header OUT, echo IN, frame OUT.
    const std::uint8_t addresses[4] = {1 | USB_DIR_IN, 2 | USB_DIR_OUT, 3 | USB_DIR_IN,
                                       4 | USB_DIR_OUT};
    for (int i = 0; i < 4; ++i) {
        auto& endpoint = set.endpoints[i];
        endpoint.bLength = sizeof endpoint;
        endpoint.bDescriptorType = USB_DT_ENDPOINT;
        endpoint.bEndpointAddress = addresses[i];
        endpoint.bmAttributes = USB_ENDPOINT_XFER_BULK;
        endpoint.wMaxPacketSize = htole16(packetSize);
    }
    return set;
}

} // namespace

FunctionFsPipes::FunctionFsPipes(const std::string& mountPoint) : m_mountPoint(mountPoint) {
    InstallAlarmHandler();
    // Interrupt signals this thread, so the object must be built on the thread that will do the
    // transfers.
    m_ioThread = ::pthread_self();
    const std::string ep0 = m_mountPoint + "/ep0";
    m_ep0 = ::open(ep0.c_str(), O_RDWR | O_CLOEXEC);
    if (m_ep0 < 0) {
        Fail("open", ep0);
    }
    Descriptors descriptors{};
    descriptors.header.magic = htole32(FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    descriptors.header.length = htole32(sizeof descriptors);
    descriptors.header.flags = htole32(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
    // One interface and four endpoints make five descriptors at each speed.
    descriptors.fsCount = htole32(5);
    descriptors.hsCount = htole32(5);
    // Bulk packets are at most 64 bytes at full speed and must be 512 at high speed.
    descriptors.fs = MakeEndpoints(64);
    descriptors.hs = MakeEndpoints(512);
    if (::write(m_ep0, &descriptors, sizeof descriptors) !=
        static_cast<ssize_t>(sizeof descriptors)) {
        Fail("write descriptors to", ep0);
    }
    Strings strings{};
    strings.header.magic = htole32(FUNCTIONFS_STRINGS_MAGIC);
    strings.header.length = htole32(sizeof strings);
    strings.header.str_count = htole32(1);
    strings.header.lang_count = htole32(1);
    strings.language = htole16(0x0409);
    std::memcpy(strings.text, INTERFACE_NAME, sizeof INTERFACE_NAME);
    if (::write(m_ep0, &strings, sizeof strings) != static_cast<ssize_t>(sizeof strings)) {
        Fail("write strings to", ep0);
    }
    // The kernel creates ep1 to ep4 only once it has accepted both descriptors and strings, so
    // this cannot move up.
    for (int i = 0; i < 4; ++i) {
        const std::string path = m_mountPoint + "/ep" + std::to_string(i + 1);
        m_endpoints[i] = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (m_endpoints[i] < 0) {
            Fail("open", path);
        }
    }
    // Started last: the thread needs ep0 ready, and an exception above must not meet a running
    // thread, whose destruction would end the program.
    m_events = std::thread([this] { Events(); });
}

FunctionFsPipes::~FunctionFsPipes() {
    // Set before the wake signal, so that the interrupted event loop leaves instead of reading
    // again.
    m_closing = true;
    for (int fd : m_endpoints) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    if (m_events.joinable()) {
        // The event read ends when ep0 is closed under it or a signal interrupts it.
        ::pthread_kill(m_events.native_handle(), WakeSignal());
        ::close(m_ep0);
        // Keeps the block below from closing the descriptor a second time.
        m_ep0 = -1;
        m_events.join();
    }
    if (m_ep0 >= 0) {
        ::close(m_ep0);
    }
}

void FunctionFsPipes::Events() {
    // The transfer timers are the I/O thread's: this thread must not take them.
    // The transfer timers and stop requests are the I/O thread's: they must interrupt its
    // blocking transfers, not this thread's event read.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGALRM);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    while (!m_closing) {
        usb_functionfs_event events[4];
        // One read can bring up to four events; the byte count divided by the event size gives
        // their number.
        const ssize_t got = ::read(m_ep0, events, sizeof events);
        if (got <= 0) {
            if (got < 0 && errno == EINTR && !m_closing) {
                continue;
            }
            if (m_closing) {
                return;
            }
            ::usleep(10000);
            // After a failure other than EINTR the loop pauses 10 ms before retrying, so a lasting
            // error does not spin.
            continue;
        }
        for (ssize_t i = 0; i < got / static_cast<ssize_t>(sizeof events[0]); ++i) {
            switch (events[i].type) {
            case FUNCTIONFS_ENABLE:
                m_configured = true;
                ++m_enables;
                break;
            case FUNCTIONFS_DISABLE:
            case FUNCTIONFS_UNBIND:
                m_configured = false;
                break;
            case FUNCTIONFS_SETUP:
                // No control requests of our own: stall them (the opposite direction does it).
                if (events[i].u.setup.bRequestType & USB_DIR_IN) {
                    (void)!::read(m_ep0, nullptr, 0);
                } else {
                    (void)!::write(m_ep0, nullptr, 0);
                }
                break;
            default:
                break;
            }
            // The flag changes before the lock is taken, so a waiter that saw the old value is
            // already waiting when the notification comes.
            std::lock_guard lock(m_mutex);
            m_changed.notify_all();
        }
    }
}

bool FunctionFsPipes::WaitConfigured(const std::atomic<bool>& stop) {
    std::unique_lock lock(m_mutex);
    while (!m_configured && !stop) {
        // The wait is cut into 50 ms pieces because `stop` can be set without a notification, as
        // main's signal handler does.
        m_changed.wait_for(lock, std::chrono::milliseconds(50));
    }
    return m_configured && !stop;
}

void FunctionFsPipes::Interrupt() {
    std::lock_guard lock(m_mutex);
    m_changed.notify_all();
    ::pthread_kill(m_ioThread, SIGALRM);
}

Transfer FunctionFsPipes::Read(Endpoint endpoint, std::uint8_t* data, std::size_t length,
                               unsigned timeoutMs) {
    if (timeoutMs) {
        ArmTimer(timeoutMs);
    }
    const ssize_t got = ::read(Fd(endpoint), data, length);
    // Saved first, because disarming the timer makes a system call that may change errno.
    const int saved = errno;
    if (timeoutMs) {
        DisarmTimer();
    }
    if (got >= 0) {
        return {Transfer::Kind::Done, static_cast<std::size_t>(got)};
    }
    if (saved == EOVERFLOW) {
        return {Transfer::Kind::Overflow, length};
    }
    // EINTR counts as a timeout only with the alarm flag set; the remaining errors become Gone, on
    // which GadgetDevice gives up the exchange.
    return {saved == EINTR && g_timerFired ? Transfer::Kind::TimedOut : Transfer::Kind::Gone, 0};
}

Transfer FunctionFsPipes::Write(Endpoint endpoint, const std::uint8_t* data, std::size_t length,
                                unsigned timeoutMs) {
    // Gives the system call a valid pointer for a zero-length packet. It is a single byte, so null
    // `data` is allowed only with length 0.
    static const std::uint8_t nothing = 0;
    if (timeoutMs) {
        ArmTimer(timeoutMs);
    }
    const ssize_t put = ::write(Fd(endpoint), data ? data : &nothing, length);
    const int saved = errno;
    if (timeoutMs) {
        DisarmTimer();
    }
    if (put >= 0) {
        return {Transfer::Kind::Done, static_cast<std::size_t>(put)};
    }
    return {saved == EINTR && g_timerFired ? Transfer::Kind::TimedOut : Transfer::Kind::Gone, 0};
}

void FunctionFsPipes::Halt(Endpoint endpoint) {
    // FunctionFS stalls an endpoint when it is used against its direction.
    std::uint8_t byte = 0;
    // Ack and Echo are IN endpoints, which the device writes, so a read stalls them; the two OUT
    // endpoints need a write.
    if (endpoint == Endpoint::Ack || endpoint == Endpoint::Echo) {
        (void)!::read(Fd(endpoint), &byte, 0);
    } else {
        (void)!::write(Fd(endpoint), &byte, 0);
    }
}

std::size_t FunctionFsPipes::MaxPacket(Endpoint endpoint) {
    usb_endpoint_descriptor descriptor{};
    if (::ioctl(Fd(endpoint), FUNCTIONFS_ENDPOINT_DESC, &descriptor) != 0) {
        return 512;
    }
    // The low 11 bits hold the packet size; the bits above them count extra transactions. The
    // result is never 0, since GadgetDevice::Exchange takes a remainder by it.
    const std::size_t size = le16toh(descriptor.wMaxPacketSize) & 0x7FF;
    return size ? size : 512;
}

} // namespace gadget
