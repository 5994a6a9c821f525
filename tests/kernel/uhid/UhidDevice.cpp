/*
 * Creates a virtual HID device through /dev/uhid and plays the device's part from scripted
 * answers. The constructor registers the device, and FindNode can then be called repeatedly until
 * its hidraw node exists. HandleEvents empties the kernel's queue, prints a line for opens, closes
 * and reports, records the reports received, and answers get and set requests from two tables.
 * SetGetAnswer and SetSetAnswer fill these tables, so a scripted answer must be there before
 * HandleEvents meets the request. The destructor removes the device.
 */
#include "UhidDevice.h"

#include <linux/uhid.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace uhid_script {
namespace {

// Reads errno when called, so call it directly after the failed system call.
std::string ErrnoText(const char* what, const std::string& path) {
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

const char* KindName(ReportKind kind) {
    switch (kind) {
    case ReportKind::Feature:
        return "feature";
    case ReportKind::Input:
        return "input";
    case ReportKind::Output:
        return "output";
    }
    // Reached only by a value outside the enumeration.
    return "?";
}

ReportKind KindOf(std::uint8_t rtype) {
    switch (rtype) {
    case UHID_FEATURE_REPORT:
        return ReportKind::Feature;
    case UHID_INPUT_REPORT:
        return ReportKind::Input;
    // Takes output reports and also any type number the kernel header does not define here.
    default:
        return ReportKind::Output;
    }
}

// Clears the field and copies at most size - 1 bytes, so longer text is cut and a terminating zero
// remains. `size` must not be 0.
void CopyText(std::uint8_t* to, std::size_t size, const std::string& text) {
    std::memset(to, 0, size);
    std::memcpy(to, text.data(), std::min(text.size(), size - 1));
}

} // namespace

// The physical path is the key by which FindNode recognises the device, so names must differ
// between devices present together. The kernel's field holds 63 characters and the prefix takes
// 15: a name longer than 48 would be cut there and no longer match.
UhidDevice::UhidDevice(std::string name, const CreateArgs& args)
    : m_name(std::move(name)), m_phys("keelflash-uhid/" + m_name) {
    // Guards the memcpy into the fixed-size rd_data below.
    if (args.descriptor.size() > HID_MAX_DESCRIPTOR_SIZE) {
        throw std::runtime_error("report descriptor of " + m_name + " is too long");
    }
    // Non-blocking, so that HandleEvents can read until the queue is empty and then return.
    m_fd = ::open("/dev/uhid", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (m_fd < 0) {
        throw std::runtime_error(ErrnoText("open", "/dev/uhid"));
    }
    uhid_event event{};
    event.type = UHID_CREATE2;
    auto& create = event.u.create2;
    CopyText(create.name, sizeof create.name,
             args.productName.empty() ? "keelflash uhid " + m_name : args.productName);
    CopyText(create.phys, sizeof create.phys, m_phys);
    CopyText(create.uniq, sizeof create.uniq, args.serial);
    create.rd_size = static_cast<std::uint16_t>(args.descriptor.size());
    create.bus = BUS_USB;
    create.vendor = args.vendor;
    create.product = args.product;
    create.version = args.version;
    std::memcpy(create.rd_data, args.descriptor.data(), args.descriptor.size());
    Write(&event, sizeof event, "UHID_CREATE2");
}

UhidDevice::~UhidDevice() {
    if (m_fd >= 0) {
        uhid_event event{};
        event.type = UHID_DESTROY;
        // Closing /dev/uhid destroys the device as well, so a failed write changes nothing.
        if (::write(m_fd, &event, sizeof event) != static_cast<ssize_t>(sizeof event)) {
            std::fprintf(stderr, "keelflash-uhid: UHID_DESTROY of %s: %s\n", m_name.c_str(),
                         std::strerror(errno));
        }
        ::close(m_fd);
    }
}

// uhid takes one event per write, so a partial write is treated as a failure as well.
void UhidDevice::Write(const void* event, std::size_t size, const char* what) {
    const ssize_t written = ::write(m_fd, event, size);
    if (written != static_cast<ssize_t>(size)) {
        throw std::runtime_error(ErrnoText(what, "/dev/uhid (" + m_name + ")"));
    }
}

// Returns false while the node is not there yet, which is no error: the caller may try again. Once
// found, the path is kept and the search is skipped.
bool UhidDevice::FindNode() {
    if (!m_node.empty()) {
        return true;
    }
    DIR* dir = ::opendir("/sys/class/hidraw");
    if (!dir) {
        return false;
    }
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const std::string hidraw = entry->d_name;
        std::ifstream uevent("/sys/class/hidraw/" + hidraw + "/device/uevent");
        std::string line;
        while (std::getline(uevent, line)) {
            // Compares the whole line, so a device named "a" does not match one named "ab".
            if (line == "HID_PHYS=" + m_phys) {
                m_node = "/dev/" + hidraw;
                break;
            }
        }
        if (!m_node.empty()) {
            break;
        }
    }
    ::closedir(dir);
    // devtmpfs makes the node a moment after sysfs shows the device.
    if (!m_node.empty() && ::access(m_node.c_str(), F_OK) != 0) {
        // Forgetting the path makes the next call search again instead of returning a node that
        // cannot be opened yet.
        m_node.clear();
    }
    return !m_node.empty();
}

// Handles what is queued and returns without waiting, so it has to be called again whenever
// /dev/uhid becomes readable.
void UhidDevice::HandleEvents() {
    for (;;) {
        uhid_event event{};
        const ssize_t got = ::read(m_fd, &event, sizeof event);
        if (got < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                return;
            }
            throw std::runtime_error(ErrnoText("read", "/dev/uhid (" + m_name + ")"));
        }
        switch (event.type) {
        case UHID_START:
            m_started = true;
            break;
        case UHID_STOP:
            m_started = false;
            break;
        case UHID_OPEN:
            m_opened = true;
            std::printf("event %s open\n", m_name.c_str());
            break;
        case UHID_CLOSE:
            m_opened = false;
            std::printf("event %s close\n", m_name.c_str());
            break;
        case UHID_OUTPUT: {
            const auto& output = event.u.output;
            // The size comes with the event, so it is limited to the buffer before it is used as a
            // length.
            std::size_t size = std::min<std::size_t>(output.size, UHID_DATA_MAX);
            const std::uint8_t* data = output.data;
            // usbhid sends an output report whose first byte is 0 without that byte.
            if (size > 0 && data[0] == 0) {
                // For example, 00 01 02 is printed and recorded as 01 02.
                ++data;
                --size;
            }
            std::printf("event %s output %s\n", m_name.c_str(), HexString(data, size).c_str());
            // The false marks a report that came as an output event, which gets no reply;
            // AnswerSetReport stores true.
            m_received.push_back(ReceivedReport{false, KindOf(output.rtype), {data, data + size}});
            break;
        }
        case UHID_GET_REPORT:
            // The process that asked is blocked in the kernel until a reply with the same id
            // arrives or the kernel gives up, so the answer is written at once.
            AnswerGetReport(event.u.get_report.id, event.u.get_report.rnum,
                            event.u.get_report.rtype);
            break;
        case UHID_SET_REPORT: {
            const auto& set = event.u.set_report;
            AnswerSetReport(set.id, set.rnum, set.rtype, set.data,
                            std::min<std::size_t>(set.size, UHID_DATA_MAX));
            break;
        }
        default:
            break;
        }
        // Standard output into a pipe is buffered in blocks; flushing after each event lets a
        // reader see the line immediately.
        std::fflush(stdout);
    }
}

void UhidDevice::AnswerGetReport(std::uint32_t id, std::uint8_t number, std::uint8_t type) {
    const ReportKind kind = KindOf(type);
    std::printf("event %s get %s %u\n", m_name.c_str(), KindName(kind), number);
    uhid_event reply{};
    reply.type = UHID_GET_REPORT_REPLY;
    // The kernel matches the reply to its waiting request by this id.
    reply.u.get_report_reply.id = id;
    const auto answer = m_getAnswers.find({kind, number});
    if (answer == m_getAnswers.end()) {
        // A report without a scripted answer fails with EIO, unlike a set request, which succeeds
        // by default.
        reply.u.get_report_reply.err = EIO;
    } else if (answer->second.first != 0) {
        reply.u.get_report_reply.err = static_cast<std::uint16_t>(answer->second.first);
    } else {
        // A scripted reply is what the device sends. For report number 0 (a device without
        // report IDs) usbhid reads it in behind byte 0 and leaves the 0 there, so that hidraw's
        // caller gets the report number first either way; uhid hands the reply on unchanged.
        const auto& bytes = answer->second.second;
        // With number 0, scripted bytes AA BB go out as 00 AA BB, size 3; byte 0 is already zero
        // from the initialisation. With number 5 they go out unchanged, size 2, so the script
        // itself must begin with the report number.
        const std::size_t offset = number == 0 ? 1 : 0;
        // The offset counts against the buffer, so a long reply is cut to what still fits behind
        // it.
        const std::size_t size = std::min<std::size_t>(bytes.size(), UHID_DATA_MAX - offset);
        reply.u.get_report_reply.size = static_cast<std::uint16_t>(offset + size);
        std::memcpy(reply.u.get_report_reply.data + offset, bytes.data(), size);
    }
    Write(&reply, sizeof reply, "UHID_GET_REPORT_REPLY");
}

void UhidDevice::AnswerSetReport(std::uint32_t id, std::uint8_t number, std::uint8_t type,
                                 const std::uint8_t* data, std::size_t size) {
    const ReportKind kind = KindOf(type);
    // uhid passes on hidraw's buffer, report number first; usbhid leaves a report number 0 off
    // the wire, so the device receives the data alone.
    if (number == 0 && size > 0) {
        ++data;
        --size;
    }
    std::printf("event %s set %s %u %s\n", m_name.c_str(), KindName(kind), number,
                HexString(data, size).c_str());
    // Recorded before the answer is looked up, so a report refused with a scripted error is kept
    // too.
    m_received.push_back(ReceivedReport{true, kind, {data, data + size}});
    uhid_event reply{};
    reply.type = UHID_SET_REPORT_REPLY;
    reply.u.set_report_reply.id = id;
    const auto answer = m_setAnswers.find({kind, number});
    // Without a scripted answer the request succeeds with error 0.
    reply.u.set_report_reply.err =
        static_cast<std::uint16_t>(answer == m_setAnswers.end() ? 0 : answer->second);
    Write(&reply, sizeof reply, "UHID_SET_REPORT_REPLY");
}

// The bytes go to the kernel unchanged, so for a device with report IDs the first byte must be the
// ID. An oversized report is refused, not cut.
void UhidDevice::SendInput(const std::vector<std::uint8_t>& report) {
    if (report.size() > UHID_DATA_MAX) {
        throw std::runtime_error("input report too long for " + m_name);
    }
    uhid_event event{};
    event.type = UHID_INPUT2;
    event.u.input2.size = static_cast<std::uint16_t>(report.size());
    std::memcpy(event.u.input2.data, report.data(), report.size());
    Write(&event, sizeof event, "UHID_INPUT2");
}

void UhidDevice::SetGetAnswer(ReportKind kind, std::uint8_t id, int error,
                              std::vector<std::uint8_t> bytes) {
    // Replaces an earlier answer for the same kind and number. With a nonzero error
    // AnswerGetReport sends only the error, and the bytes go unused.
    m_getAnswers[{kind, id}] = {error, std::move(bytes)};
}

void UhidDevice::SetSetAnswer(ReportKind kind, std::uint8_t id, int error) {
    // Stays in force for later requests until replaced; 0 means success.
    m_setAnswers[{kind, id}] = error;
}

} // namespace uhid_script
