// A device process on Windows: this very program, started by CreateProcessW with exactly the
// handles it needs (the image, the report pipe, the record file, its standard handles:
// PROC_THREAD_ATTRIBUTE_HANDLE_LIST, so nothing else the supervisor holds leaks into it), in a
// process group of its own so that the console's Ctrl-C is the supervisor's alone. A handle's
// number is the same in the child, so it goes on the command line where Linux names a
// descriptor. The supervisor reads
// the report and output pipes through threads (FleetChannelWin32.h).
#include "cli/fleet/DeviceProcess.h"

#include "cli/os/FleetChannelWin32.h"
#include "text/Wide.h"

#include <io.h>
#include <windows.h>

#include <string>
#include <vector>

namespace cli {

namespace {

// Room for a whole run's reports and notes, so that a device process never waits on a write.
constexpr DWORD PIPE_BUFFER = 256 * 1024;

// One argument as the C library's command-line parser takes it apart again: in quotes, with the
// backslashes before a quote (and before the closing quote) doubled.
void AppendArgument(std::wstring& line, const std::wstring& argument) {
    if (!line.empty()) {
        line += L' ';
    }
    line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

std::string ErrorText(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string narrow;
    if (length > 0 && text != nullptr) {
        narrow = text::Utf8OfWide(std::wstring_view(text, length));
        while (!narrow.empty() && (narrow.back() == '\n' || narrow.back() == '\r' ||
                                   narrow.back() == ' ' || narrow.back() == '.')) {
            narrow.pop_back();
        }
    }
    if (text != nullptr) {
        LocalFree(text);
    }
    if (narrow.empty()) {
        narrow = "Windows error " + std::to_string(error);
    }
    return narrow;
}

void CloseHandleOnce(HANDLE& handle) {
    if (handle != nullptr) {
        CloseHandle(handle);
    }
    handle = nullptr;
}

class CreatedDeviceProcess final : public DeviceProcess {
public:
    CreatedDeviceProcess() = default;
    ~CreatedDeviceProcess() override;
    CreatedDeviceProcess(const CreatedDeviceProcess&) = delete;
    CreatedDeviceProcess& operator=(const CreatedDeviceProcess&) = delete;

    std::string Start(const std::string& setting, int imageFd) override;
    void ShareRecord(int recordFd, const std::string& seed) override {
        m_recordFd = recordFd;
        m_recordSeed = seed;
    }
    bool Send(FleetCommand command) override;
    void CloseControl() override { CloseHandleOnce(m_control); }
    int ReportFd() const override { return m_report; }
    int OutputFd() const override { return m_output; }
    void CloseReport() override { CloseChannel(m_report); }
    void CloseOutput() override { CloseChannel(m_output); }
    bool Running() const override { return m_process != nullptr; }
    int Wait() override;

private:
    static void CloseChannel(int& channel) {
        if (channel >= 0) {
            FleetChannel::Close(channel);
        }
        channel = -1;
    }

    HANDLE m_process = nullptr;
    HANDLE m_control = nullptr;
    int m_report = -1, m_output = -1;
    int m_recordFd = -1; // the supervisor's, a C runtime descriptor
    std::string m_recordSeed;
};

CreatedDeviceProcess::~CreatedDeviceProcess() {
    CloseControl();
    CloseReport();
    CloseOutput();
    if (m_process != nullptr) {
        Wait();
    }
}

std::string CreatedDeviceProcess::Start(const std::string& setting, int imageFd) {
    // The supervisor's ends are not inheritable; the child's ends are, and the list below names
    // them (an inheritable handle off the list stays here).
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE control[2] = {nullptr, nullptr}, report[2] = {nullptr, nullptr},
           output[2] = {nullptr, nullptr};
    const HANDLE image = LongToHandle(imageFd);
    // The record file: an inheritable copy of the supervisor's handle, the same open file (its
    // lock, RecordFile::Append, is what keeps the processes' lines apart).
    HANDLE record = nullptr;
    auto closeAll = [&] {
        for (HANDLE* end :
             {&control[0], &control[1], &report[0], &report[1], &output[0], &output[1], &record}) {
            CloseHandleOnce(*end);
        }
    };
    const auto recordHandle =
        m_recordFd >= 0 ? reinterpret_cast<HANDLE>(_get_osfhandle(m_recordFd)) : nullptr;
    if (m_recordFd >= 0 && (recordHandle == INVALID_HANDLE_VALUE ||
                            !DuplicateHandle(GetCurrentProcess(), recordHandle, GetCurrentProcess(),
                                             &record, 0, TRUE, DUPLICATE_SAME_ACCESS))) {
        record = nullptr;
        return "cannot make the pipes of an upgrade process: " + ErrorText(GetLastError());
    }
    if (!CreatePipe(&control[0], &control[1], &inheritable, 0) ||
        !CreatePipe(&report[0], &report[1], &inheritable, PIPE_BUFFER) ||
        !CreatePipe(&output[0], &output[1], &inheritable, PIPE_BUFFER) ||
        !SetHandleInformation(control[1], HANDLE_FLAG_INHERIT, 0) ||
        !SetHandleInformation(report[0], HANDLE_FLAG_INHERIT, 0) ||
        !SetHandleInformation(output[0], HANDLE_FLAG_INHERIT, 0)) {
        const std::string why = ErrorText(GetLastError());
        closeAll();
        return "cannot make the pipes of an upgrade process: " + why;
    }

    std::vector<HANDLE> inherited = {control[0], output[1], report[1], image};
    if (record != nullptr) {
        inherited.push_back(record);
    }
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
        const std::string why = ErrorText(GetLastError());
        closeAll();
        return "cannot start an upgrade process: " + why;
    }
    const bool listed = UpdateProcThreadAttribute(
        attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
        inherited.size() * sizeof(HANDLE), nullptr, nullptr);
    DWORD error = listed ? ERROR_SUCCESS : GetLastError();

    // The very program that runs, whatever has become of its path since it started.
    std::wstring program(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
        if (length < program.size()) {
            program.resize(length);
            break;
        }
        program.resize(program.size() * 2);
    }
    std::vector<std::string> arguments = {"keelflash-cli",
                                          "upgrade",
                                          "--device",
                                          setting,
                                          "--supervised-image-fd",
                                          std::to_string(imageFd),
                                          "--supervised-report-fd",
                                          std::to_string(HandleToLong(report[1]))};
    if (record != nullptr) {
        arguments.insert(arguments.end(),
                         {"--supervised-record", m_recordSeed, "--supervised-record-fd",
                          std::to_string(HandleToLong(record))});
    }
    std::wstring line;
    for (const std::string& argument : arguments) {
        AppendArgument(line, text::WideOf(argument));
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = control[0];
    startup.StartupInfo.hStdOutput = output[1];
    startup.StartupInfo.hStdError = output[1];
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION created{};
    const bool started =
        listed && CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                 CREATE_NEW_PROCESS_GROUP | EXTENDED_STARTUPINFO_PRESENT |
                                     CREATE_UNICODE_ENVIRONMENT,
                                 nullptr, nullptr, &startup.StartupInfo, &created);
    if (listed && !started) {
        error = GetLastError();
    }
    DeleteProcThreadAttributeList(attributes);
    CloseHandleOnce(control[0]);
    CloseHandleOnce(report[1]);
    CloseHandleOnce(output[1]);
    CloseHandleOnce(record);
    if (!started) {
        closeAll();
        return "cannot start an upgrade process: " + ErrorText(error);
    }
    CloseHandle(created.hThread);
    m_process = created.hProcess;
    m_control = control[1];
    m_report = FleetChannel::ReadPipe(report[0]);
    m_output = FleetChannel::ReadPipe(output[0]);
    return {};
}

bool CreatedDeviceProcess::Send(FleetCommand command) {
    if (m_control == nullptr) {
        return false;
    }
    const char byte = static_cast<char>(command);
    DWORD written = 0;
    return WriteFile(m_control, &byte, 1, &written, nullptr) && written == 1;
}

int CreatedDeviceProcess::Wait() {
    if (m_process == nullptr) {
        return -1;
    }
    WaitForSingleObject(m_process, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(m_process, &status);
    CloseHandleOnce(m_process);
    return static_cast<int>(status);
}

} // namespace

std::unique_ptr<DeviceProcess> SpawnDeviceProcess() {
    return std::make_unique<CreatedDeviceProcess>();
}

} // namespace cli
