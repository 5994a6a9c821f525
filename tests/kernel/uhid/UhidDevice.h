// One HID device made through /dev/uhid: the kernel sees it as a USB HID device and gives it a
// hidraw node; this object answers the kernel's report requests from standing answers and keeps
// what the host sent, framing report number 0 as usbhid does on a real USB device.
#pragma once

#include "UhidScript.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace uhid_script {

// What the host did to the device, in the order it happened.
struct ReceivedReport {
    bool
        setReport; // UHID_SET_REPORT (HIDIOCSFEATURE); otherwise UHID_OUTPUT (write, HIDIOCSOUTPUT)
    ReportKind kind;
    std::vector<std::uint8_t> bytes;
};

class UhidDevice {
public:
    UhidDevice(std::string name, const CreateArgs& args); // throws std::runtime_error
    ~UhidDevice();
    UhidDevice(const UhidDevice&) = delete;
    UhidDevice& operator=(const UhidDevice&) = delete;

    int Fd() const { return m_fd; }
    const std::string& Name() const { return m_name; }
    // The hidraw node, known once the kernel started the device (empty before).
    const std::string& Node() const { return m_node; }
    bool Started() const { return m_started; }
    bool Opened() const { return m_opened; }

    // Handles every event the kernel has queued; prints one line per event to standard output.
    void HandleEvents();
    // Looks for the device's hidraw node in sysfs; true once found.
    bool FindNode();

    void SendInput(const std::vector<std::uint8_t>& report);
    void SetGetAnswer(ReportKind kind, std::uint8_t id, int error, std::vector<std::uint8_t> bytes);
    void SetSetAnswer(ReportKind kind, std::uint8_t id, int error);

    std::deque<ReceivedReport>& Received() { return m_received; }

private:
    void Write(const void* event, std::size_t size, const char* what);
    void AnswerGetReport(std::uint32_t id, std::uint8_t number, std::uint8_t type);
    void AnswerSetReport(std::uint32_t id, std::uint8_t number, std::uint8_t type,
                         const std::uint8_t* data, std::size_t size);

    std::string m_name;
    std::string m_phys;
    std::string m_node;
    int m_fd = -1;
    bool m_started = false;
    bool m_opened = false;
    std::map<std::pair<ReportKind, std::uint8_t>, std::pair<int, std::vector<std::uint8_t>>>
        m_getAnswers;
    std::map<std::pair<ReportKind, std::uint8_t>, int> m_setAnswers;
    std::deque<ReceivedReport> m_received;
};

} // namespace uhid_script
