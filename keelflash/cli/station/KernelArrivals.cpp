// Hotplug events from the kernel's own uevent socket, for a build without libudev. Where a udev
// daemon runs, the kernel tells of a device before udev's rules have given it its permissions,
// so a station that depends on those rules is built with libudev (KEELFLASH_UDEV=ON).
#include "cli/station/DeviceArrivals.h"
#include "cli/station/KernelUevent.h"

#include <array>
#include <cerrno>
#include <fstream>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace cli {

namespace {

std::string SerialOf(const std::string& devpath) {
    std::ifstream file("/sys" + devpath + "/serial");
    std::string serial;
    std::getline(file, serial);
    return serial;
}

class KernelArrivals final : public DeviceArrivals {
public:
    explicit KernelArrivals(int socket) : m_socket(socket) {}
    ~KernelArrivals() override { ::close(m_socket); }
    KernelArrivals(const KernelArrivals&) = delete;
    KernelArrivals& operator=(const KernelArrivals&) = delete;

    const char* Source() const override { return "the kernel's uevents"; }
    int Fd() const override { return m_socket; }

    std::optional<DeviceEvent> Receive() override {
        // A uevent is at most a page of text (the kernel's own limit is 2048 bytes of fields).
        std::array<char, 8192> buffer{};
        for (;;) {
            sockaddr_nl sender{};
            iovec part{buffer.data(), buffer.size()};
            msghdr message{};
            message.msg_name = &sender;
            message.msg_namelen = sizeof sender;
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            const ssize_t length = ::recvmsg(m_socket, &message, 0);
            if (length < 0) {
                if (errno == EINTR)
                    continue;
                return std::nullopt; // EAGAIN: nothing more waiting; or the socket failed
            }
            // Only the kernel (port 0) speaks for devices; a cut-off message is not read as one.
            if (sender.nl_pid != 0 || (message.msg_flags & MSG_TRUNC) != 0)
                continue;
            std::optional<DeviceEvent> event = FamilyEventOfUevent(
                std::string_view(buffer.data(), static_cast<std::size_t>(length)), SerialOf);
            if (event)
                return event;
        }
    }

private:
    int m_socket;
};

} // namespace

fileio::Expected<std::unique_ptr<DeviceArrivals>> ListenForDevices() {
    const int fd =
        ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (fd < 0) {
        return fileio::Error{"cannot open the kernel's uevent socket"};
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = 1; // the kernel's own multicast group
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
        ::close(fd);
        return fileio::Error{"cannot listen for USB hotplug events"};
    }
    return std::unique_ptr<DeviceArrivals>(std::make_unique<KernelArrivals>(fd));
}

} // namespace cli
