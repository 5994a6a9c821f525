// The _hostlink extension module: eleven functions over the Windows HID library (hid.dll on
// Windows, the Windows-named layer over hidraw on Linux), registered with Python 2.7
// (init_hostlink) or Python 3 (PyInit__hostlink) from this one source.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "hid/Hid.h"
#include "hostlink/CapabilityRecord.h"
#include "hostlink/CountedReport.h"
#include "hostlink/HidInterfaceWalk.h"
#include "hostlink/HostlinkStreams.h"
#include "hostlink/OpenedHandles.h"
#include "kernel32/Kernel32.h"
#include "text/Utf16.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

// Python 3 hands report data, capability records and paths to scripts as bytes, and takes a path
// as bytes or str, so that a path from GetDevice opens as it is.
#if PY_MAJOR_VERSION >= 3
#define HOSTLINK_BYTES "y#"
#define HOSTLINK_PATH_FORMAT "et"
using HostlinkUnicodeUnit = wchar_t;
#else
#define HOSTLINK_BYTES "s#"
#define HOSTLINK_PATH_FORMAT "s"
using HostlinkUnicodeUnit = Py_UNICODE;
#endif

namespace {

constexpr size_t SERIAL_NUMBER_BYTES = 1024;
constexpr size_t SERIAL_NUMBER_UNITS = SERIAL_NUMBER_BYTES / sizeof(char16_t);

// A report buffer from the C heap, zero-filled so that no stale memory can reach a result,
// released on every way out of the call.
class ReportBuffer {
public:
    explicit ReportBuffer(size_t length)
        : m_data(static_cast<uint8_t*>(std::calloc(length ? length : 1, 1))) {}
    ~ReportBuffer() { std::free(m_data); }
    ReportBuffer(const ReportBuffer&) = delete;
    ReportBuffer& operator=(const ReportBuffer&) = delete;

    uint8_t* Data() const { return m_data; }
    explicit operator bool() const { return m_data != nullptr; }

private:
    uint8_t* m_data;
};

// The HID library's UTF-16 text (at most SERIAL_NUMBER_UNITS, NUL-terminated within them or
// not) in the unit the interpreter's "u" builds from; where that unit is 32 bits wide, surrogate
// pairs become single code points.
std::basic_string<HostlinkUnicodeUnit> SerialNumberText(const char16_t* serial) {
    size_t length = 0;
    while (length < SERIAL_NUMBER_UNITS && serial[length] != u'\0') {
        ++length;
    }
    const std::u16string_view units(serial, length);
    std::basic_string<HostlinkUnicodeUnit> text;
    if constexpr (sizeof(HostlinkUnicodeUnit) >= 4) {
        for (const char32_t point : text::Utf32Of(units)) {
            text += static_cast<HostlinkUnicodeUnit>(point);
        }
    } else {
        for (const char16_t unit : units) {
            text += static_cast<HostlinkUnicodeUnit>(unit);
        }
    }
    return text;
}

PyObject* FailWithErrorLine() {
    PrintLastErrorLine();
    return nullptr;
}

PyObject* NewNone() {
    Py_INCREF(Py_None);
    return Py_None;
}

PyObject* GetDevice(PyObject* /*self*/, PyObject* args) {
    unsigned short vendorId = 0;
    unsigned short productId = 0;
    if (!PyArg_ParseTuple(args, "HH", &vendorId, &productId)) {
        return nullptr;
    }
    PyObject* devices = PyList_New(0);
    if (devices == nullptr) {
        return nullptr;
    }
    bool failed = false;
    bool walked =
        WalkHidInterfaces([&](HANDLE device, const char* path, const HIDD_ATTRIBUTES& attributes) {
            if (attributes.VendorID != vendorId || attributes.ProductID != productId) {
                return WalkVerdict::Next;
            }
            char16_t serial[SERIAL_NUMBER_UNITS] = {};
            // A device whose serial cannot be read is still listed, with an empty serial number.
            if (!HidD_GetSerialNumberString(device, serial, SERIAL_NUMBER_BYTES)) {
                std::memset(serial, 0, sizeof serial);
            }
            const std::basic_string<HostlinkUnicodeUnit> text = SerialNumberText(serial);
#if PY_MAJOR_VERSION >= 3
            PyObject* entry = Py_BuildValue("uy", text.c_str(), path);
#else
            PyObject* entry = Py_BuildValue("us", text.c_str(), path);
#endif
            if (entry == nullptr || PyList_Append(devices, entry) < 0) {
                Py_XDECREF(entry);
                failed = true;
                return WalkVerdict::Stop;
            }
            Py_DECREF(entry);
            return WalkVerdict::Next;
        });
    if (!walked || failed) {
        Py_DECREF(devices);
        return nullptr;
    }
    return devices;
}

PyObject* OpenDevice(PyObject* /*self*/, PyObject* args) {
#if PY_MAJOR_VERSION >= 3
    char* path = nullptr;
    if (!PyArg_ParseTuple(args, HOSTLINK_PATH_FORMAT, "utf-8", &path)) {
        return nullptr;
    }
#else
    const char* path = nullptr;
    if (!PyArg_ParseTuple(args, HOSTLINK_PATH_FORMAT, &path)) {
        return nullptr;
    }
#endif
    HANDLE device =
        CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
#if PY_MAJOR_VERSION >= 3
    PyMem_Free(path);
#endif
    if (device == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    int handle = static_cast<int>(reinterpret_cast<intptr_t>(device));
    RememberOpenedHandle(handle);
    return Py_BuildValue("i", handle);
}

PyObject* CloseDevice(PyObject* /*self*/, PyObject* args) {
    int handle = 0;
    if (!PyArg_ParseTuple(args, "i", &handle)) {
        return nullptr;
    }
    if (ForgetOpenedHandle(handle)) {
        CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle)));
    }
    return NewNone();
}

PyObject* GetCaps(PyObject* /*self*/, PyObject* args) {
    int handle = 0;
    if (!PyArg_ParseTuple(args, "i", &handle)) {
        return nullptr;
    }
    HANDLE device = OpenedHandle(handle);
    HIDP_CAPS caps;
    if (device == INVALID_HANDLE_VALUE || !ReadCapabilityRecord(device, caps)) {
        return FailWithErrorLine();
    }
    return Py_BuildValue(HOSTLINK_BYTES, reinterpret_cast<const char*>(&caps),
                         static_cast<Py_ssize_t>(sizeof caps));
}

// Reads one input report; the bytes read, or a failed call with the error line printed.
bool ReadInto(int handle, const ReportBuffer& buffer, unsigned int length, DWORD& bytesRead) {
    HANDLE device = OpenedHandle(handle);
    if (device == INVALID_HANDLE_VALUE ||
        !ReadFile(device, buffer.Data(), length, &bytesRead, nullptr)) {
        PrintLastErrorLine();
        return false;
    }
    return true;
}

PyObject* Read(PyObject* /*self*/, PyObject* args) {
    int handle = 0;
    unsigned int length = 0;
    if (!PyArg_ParseTuple(args, "iI", &handle, &length)) {
        return nullptr;
    }
    ReportBuffer buffer(length);
    if (!buffer) {
        return PyErr_NoMemory();
    }
    DWORD bytesRead = 0;
    if (!ReadInto(handle, buffer, length, bytesRead)) {
        return nullptr;
    }
    return Py_BuildValue(HOSTLINK_BYTES, reinterpret_cast<const char*>(buffer.Data()),
                         static_cast<Py_ssize_t>(bytesRead));
}

PyObject* ReadReport(PyObject* /*self*/, PyObject* args) {
    int handle = 0;
    unsigned int length = 0;
    if (!PyArg_ParseTuple(args, "iI", &handle, &length)) {
        return nullptr;
    }
    // A length of 0 goes to the read like any other, which refuses it on a HID node as Windows
    // does (ERROR_INVALID_USER_BUFFER); elsewhere nothing is read and the check below fails it.
    ReportBuffer buffer(length);
    if (!buffer) {
        return PyErr_NoMemory();
    }
    DWORD bytesRead = 0;
    if (!ReadInto(handle, buffer, length, bytesRead)) {
        return nullptr;
    }
    if (bytesRead == 0) {
        // End of file on something that is not a HID node: there is no report ID either.
        SetLastError(ERROR_HANDLE_EOF);
        return FailWithErrorLine();
    }
    std::optional<CountedReport> report = SplitCountedReport(buffer.Data(), bytesRead);
    if (!report) {
        return NewNone();
    }
    return Py_BuildValue("B" HOSTLINK_BYTES, report->reportId,
                         reinterpret_cast<const char*>(buffer.Data() + COUNTED_PAYLOAD_OFFSET),
                         static_cast<Py_ssize_t>(report->payloadLength));
}

// hid.dll's own type of its get and set calls, which the Linux layer declares alike.
using ReportGetter = BOOLEAN(WINAPI*)(HANDLE, PVOID, ULONG);
using ReportSetter = BOOLEAN(WINAPI*)(HANDLE, PVOID, ULONG);

PyObject* GetReport(PyObject* args, ReportGetter get) {
    int handle = 0;
    unsigned char reportId = 0;
    unsigned int length = 0;
    if (!PyArg_ParseTuple(args, "iBI", &handle, &reportId, &length)) {
        return nullptr;
    }
    if (length == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FailWithErrorLine();
    }
    ReportBuffer buffer(length);
    if (!buffer) {
        return PyErr_NoMemory();
    }
    buffer.Data()[0] = reportId;
    HANDLE device = OpenedHandle(handle);
    if (device == INVALID_HANDLE_VALUE || !get(device, buffer.Data(), length)) {
        return FailWithErrorLine();
    }
    return Py_BuildValue(HOSTLINK_BYTES, reinterpret_cast<const char*>(buffer.Data()),
                         static_cast<Py_ssize_t>(length));
}

PyObject* SetReport(PyObject* args, ReportSetter set) {
    int handle = 0;
    const char* data = nullptr;
    Py_ssize_t size = 0;
    if (!PyArg_ParseTuple(args, "is#", &handle, &data, &size)) {
        return nullptr;
    }
    HANDLE device = OpenedHandle(handle);
    if (device == INVALID_HANDLE_VALUE) {
        return FailWithErrorLine();
    }
    if (static_cast<size_t>(size) > UINT32_MAX) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FailWithErrorLine();
    }
    // The HID library only reads the report; the script's string is passed on unchanged.
    if (!set(device, const_cast<char*>(data), static_cast<ULONG>(size))) {
        return FailWithErrorLine();
    }
    return Py_BuildValue(HOSTLINK_BYTES, data, size);
}

PyObject* GetFeature(PyObject* /*self*/, PyObject* args) {
    return GetReport(args, HidD_GetFeature);
}

PyObject* SetFeature(PyObject* /*self*/, PyObject* args) {
    return SetReport(args, HidD_SetFeature);
}

PyObject* GetInputReport(PyObject* /*self*/, PyObject* args) {
    return GetReport(args, HidD_GetInputReport);
}

PyObject* SetOutputReport(PyObject* /*self*/, PyObject* args) {
    return SetReport(args, HidD_SetOutputReport);
}

PyObject* GetSerialNumberString(PyObject* /*self*/, PyObject* args) {
    int handle = 0;
    if (!PyArg_ParseTuple(args, "i", &handle)) {
        return nullptr;
    }
    char16_t serial[SERIAL_NUMBER_UNITS] = {};
    HANDLE device = OpenedHandle(handle);
    if (device == INVALID_HANDLE_VALUE ||
        !HidD_GetSerialNumberString(device, serial, SERIAL_NUMBER_BYTES)) {
        return FailWithErrorLine();
    }
    return Py_BuildValue("u", SerialNumberText(serial).c_str());
}

PyMethodDef ExtestMethods[] = {
    {"GetDevice", GetDevice, METH_VARARGS, "GetDevice(VendorID,ProductID)"},
    {"OpenDevice", OpenDevice, METH_VARARGS, "OpenDevice(path)"},
    {"CloseDevice", CloseDevice, METH_VARARGS, "CloseDevice(HANDLE)"},
    {"HidP_GetCaps", GetCaps, METH_VARARGS, "GetCaps(HANDLE)"},
    {"ReadFile", Read, METH_VARARGS, "ReadFile(HANDLE,InputReportByteLength)"},
    {"ReadReport", ReadReport, METH_VARARGS, "ReadReport(HANDLE,InputReportByteLength)"},
    {"HidD_GetFeature", GetFeature, METH_VARARGS,
     "HidD_GetFeature(HANDLE,ReportID,FeatureReportByteLength)"},
    {"HidD_SetFeature", SetFeature, METH_VARARGS, "HidD_SetFeature(HANDLE,String)"},
    {"HidD_GetInputReport", GetInputReport, METH_VARARGS,
     "HidD_GetInputReport(HANDLE,ReportID,InputReportByteLength)"},
    {"HidD_SetOutputReport", SetOutputReport, METH_VARARGS, "HidD_SetOutputReport(HANDLE,String)"},
    {"HidD_GetSerialNumberString", GetSerialNumberString, METH_VARARGS,
     "HidD_GetSerialNumberString(HANDLE)"},
    {nullptr, nullptr, 0, nullptr},
};

#if PY_MAJOR_VERSION >= 3
PyModuleDef g_hostlinkModule = {
    PyModuleDef_HEAD_INIT,
    "_hostlink",
    nullptr,
    -1,
    ExtestMethods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};
#endif

} // namespace

#if PY_MAJOR_VERSION >= 3
PyMODINIT_FUNC PyInit__hostlink() {
    OpenHostlinkLogs();
    return PyModule_Create2(&g_hostlinkModule, 1013);
}
#else
PyMODINIT_FUNC init_hostlink() {
    OpenHostlinkLogs();
    Py_InitModule4("_hostlink", ExtestMethods, nullptr, nullptr, 1013);
}
#endif
