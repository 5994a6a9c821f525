// One per-device upgrade process of a supervisor: started in a process group of its own (the
// terminal's Ctrl-C reaches only the supervisor), with the pipes of FleetProtocol.h.
#pragma once

#include <string>
#include <sys/types.h>

class DeviceProcess {
public:
    DeviceProcess() = default;
    ~DeviceProcess();
    DeviceProcess(const DeviceProcess&) = delete;
    DeviceProcess& operator=(const DeviceProcess&) = delete;

    // Starts this program's `upgrade` for the device `setting` on the shared image; an error
    // line, or empty on success.
    std::string Start(const std::string& setting, int imageFd);

    // The control pipe: one command byte. False once the process can no longer get it.
    bool Send(char command);
    // Closes the control pipe: before the go, the process ends without writing.
    void CloseControl();

    int ReportFd() const { return m_report; }
    int OutputFd() const { return m_output; }
    void CloseReport();
    void CloseOutput();
    bool Running() const { return m_pid > 0; }

    // Waits for the process to end (its pipes have closed); its exit status, 128 + N for a
    // signal N.
    int Wait();

private:
    pid_t m_pid = -1;
    int m_control = -1, m_report = -1, m_output = -1;
};
