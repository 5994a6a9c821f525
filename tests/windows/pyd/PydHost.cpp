// The host of the _hostlink.pyd test under Wine: loads the module as an interpreter would
// (LoadLibrary, then its init_hostlink), with the stand-in python27.dll beside this program, and
// checks what the platform decides: the exports, the registration, the log files in the current
// folder, and that a failed call reaches the log. Then it exits, and the C run-time flushes the
// logs, which the calling script reads.
//   pyd-host.exe PATH\_hostlink.pyd
#include "FakePython.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

int g_failures = 0;

// A failed check is counted and the run goes on, so one run reports as many results as it can;
// main turns the count into the exit code.
void Check(bool good, const std::string& what) {
    std::printf("%s - %s\n", good ? "ok" : "not ok", what.c_str());
    if (!good) {
        ++g_failures;
    }
}

// The rows expected in the module's table, compared by index, so their order matters as much as
// their text.
const struct {
    const char* name;
    const char* doc;
} METHODS[] = {
    {"GetDevice", "GetDevice(VendorID,ProductID)"},
    {"OpenDevice", "OpenDevice(path)"},
    {"CloseDevice", "CloseDevice(HANDLE)"},
    {"HidP_GetCaps", "GetCaps(HANDLE)"},
    {"ReadFile", "ReadFile(HANDLE,InputReportByteLength)"},
    {"ReadReport", "ReadReport(HANDLE,InputReportByteLength)"},
    {"HidD_GetFeature", "HidD_GetFeature(HANDLE,ReportID,FeatureReportByteLength)"},
    {"HidD_SetFeature", "HidD_SetFeature(HANDLE,String)"},
    {"HidD_GetInputReport", "HidD_GetInputReport(HANDLE,ReportID,InputReportByteLength)"},
    {"HidD_SetOutputReport", "HidD_SetOutputReport(HANDLE,String)"},
    {"HidD_GetSerialNumberString", "HidD_GetSerialNumberString(HANDLE)"},
};
constexpr int METHOD_COUNT = sizeof METHODS / sizeof METHODS[0];
constexpr int VARARGS = 1; // METH_VARARGS

// Gives -1 for a file that cannot be found, so that 0 means a file that exists and is empty.
long SizeOf(const char* path) {
    struct _stat info;
    return _stat(path, &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

// GetProcAddress's FARPROC names no type of its own; void (*)() is the neutral way to another.
template <typename Function> Function Entry(HMODULE library, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

// The walk ends only at a row with a null name, and methods itself must not be null; main makes
// sure of both by counting the rows before the first Call.
const FakeMethod* Find(const FakeMethod* methods, const char* name) {
    for (const FakeMethod* row = methods; row->name != nullptr; ++row) {
        if (std::strcmp(row->name, name) == 0) {
            return row;
        }
    }
    return nullptr;
}

// The list may hold at most four values, the size of the array in FakeArguments; the count starts
// at 0 because the struct is value-initialized.
FakeArguments Arguments(std::initializer_list<FakeArgument> values) {
    FakeArguments arguments{};
    arguments.head.refcnt = 1;
    for (const FakeArgument& value : values) {
        arguments.values[arguments.count++] = value;
    }
    return arguments;
}

FakePyObject* Call(const FakeMethod* methods, const char* name, FakeArguments arguments) {
    const FakeMethod* row = Find(methods, name);
    return row ? row->function(nullptr, &arguments.head) : nullptr;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pyd-host PATH\\_hostlink.pyd\n");
        return 2;
    }
    HMODULE module = LoadLibraryA(argv[1]);
    Check(module != nullptr, "LoadLibrary loads the module (error " +
                                 std::to_string(module ? 0 : GetLastError()) + ")");
    if (module == nullptr) {
        return 1;
    }
    // GetModuleHandleA loads nothing itself, so a handle here shows that loading the module
    // brought the DLL in.
    HMODULE python = GetModuleHandleA("python27.dll");
    Check(python != nullptr, "loading it bound python27.dll");
    if (python == nullptr) {
        return 1;
    }
    auto calls = Entry<FakePythonCallsFunction>(python, "FakePythonCalls");
    const FakeRegistration* registration =
        Entry<FakePythonRegistrationFunction>(python, "FakePythonRegistration")();

    auto init = Entry<void (*)()>(module, "init_hostlink");
    Check(init != nullptr, "the module exports init_hostlink");
    Check(GetProcAddress(module, "main") != nullptr, "the module exports main");
    if (init == nullptr) {
        return 1;
    }
    init();

    Check(registration->calls == 1, "init_hostlink registers the module once");
    Check(registration->name != nullptr && std::strcmp(registration->name, "_hostlink") == 0,
          "under the name _hostlink");
    Check(registration->apiVersion == 1013,
          "with API version 1013 (got " + std::to_string(registration->apiVersion) + ")");
    Check(registration->doc == nullptr && registration->self == nullptr,
          "with no docstring and no self object");
    const FakeMethod* methods = registration->methods;
    int rows = 0;
    // A null table leaves rows at 0, which fails the count check and later ends the run before
    // Find could follow the null pointer.
    while (methods != nullptr && methods[rows].name != nullptr) {
        ++rows;
    }
    Check(rows == METHOD_COUNT, "the table has 11 rows (got " + std::to_string(rows) + ")");
    // Only an exact count makes it valid to index METHODS and the table side by side.
    if (rows == METHOD_COUNT) {
        // The loop stopped here because the name is null, so only the other three fields are left
        // to check.
        const FakeMethod& end = methods[rows];
        Check(end.function == nullptr && end.flags == 0 && end.doc == nullptr,
              "and ends in an empty row");
        for (int i = 0; i < METHOD_COUNT; ++i) {
            const FakeMethod& row = methods[i];
            Check(std::strcmp(row.name, METHODS[i].name) == 0 && row.function != nullptr &&
                      row.flags == VARARGS && row.doc != nullptr &&
                      std::strcmp(row.doc, METHODS[i].doc) == 0,
                  "row " + std::to_string(i + 1) + ": " + METHODS[i].name + ", METH_VARARGS, \"" +
                      METHODS[i].doc + "\"");
        }
    }
    // This must come before the failing calls below, whose error lines could otherwise already be
    // in a log.
    Check(SizeOf("stdout.log") == 0 && SizeOf("stderr.log") == 0,
          "stdout.log and stderr.log are in the current folder, empty");
    // Calls go through the table, so with a wrong row count the run stops here; the failed check
    // is already counted.
    if (rows != METHOD_COUNT) {
        return 1;
    }

    // A handle the module did not open fails before any system call; a file is no HID device,
    // so hid.dll refuses it. Both leave their error line, which the script reads after exit.
    Check(Call(methods, "ReadFile", Arguments({{12345, nullptr, 0}, {8, nullptr, 0}})) == nullptr,
          "ReadFile on a handle the module did not open fails");
    // Makes an empty file in the current folder for OpenDevice to open.
    FILE* node = std::fopen("node.bin", "wb");
    if (node != nullptr) {
        std::fclose(node);
    }
    FakePyObject* opened = Call(methods, "OpenDevice", Arguments({{0, "node.bin", 0}}));
    Check(opened != nullptr, "OpenDevice opens a file");
    if (opened != nullptr) {
        long long handle = reinterpret_cast<FakeValue*>(opened)->integer;
        Check(Call(methods, "HidD_GetFeature",
                   Arguments({{handle, nullptr, 0}, {5, nullptr, 0}, {9, nullptr, 0}})) == nullptr,
              "HidD_GetFeature on a file fails");
        // The count is copied out before the call because both lookups give the same object. If it
        // is 1 here, it must be 2 after CloseDevice.
        int before =
            reinterpret_cast<FakePyObject*>(GetProcAddress(python, "_Py_NoneStruct"))->refcnt;
        FakePyObject* none = Call(methods, "CloseDevice", Arguments({{handle, nullptr, 0}}));
        auto* noneObject =
            reinterpret_cast<FakePyObject*>(GetProcAddress(python, "_Py_NoneStruct"));
        Check(none == noneObject && noneObject->refcnt == before + 1,
              "CloseDevice returns a new reference to None");
    }
    std::printf("# calls into python27.dll:\n");
    // Record ends each entry with a line feed, so strchr finds one for every line and the loop
    // stops at the terminating null. The text is fetched once, and the module is not called while
    // it is being read.
    for (const char* line = calls(); *line != '\0';) {
        const char* end = std::strchr(line, '\n');
        std::printf("#   %.*s\n", static_cast<int>(end - line), line);
        line = end + 1;
    }
    return g_failures == 0 ? 0 : 1;
}
