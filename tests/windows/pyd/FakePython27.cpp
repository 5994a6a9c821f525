// A stand-in python27.dll: the entry points that _hostlink.pyd imports, with the interpreter's
// calling convention and data, recording each call. The module's own logic is what the Linux
// tests of the same source cover; this is for what the platform decides (loading, binding,
// registration, the log files).
#include "FakePython.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

std::string g_calls;
FakeRegistration g_registration;

void Record(const std::string& line) {
    g_calls += line;
    g_calls += '\n';
}

FakeValue* NewValue(const char* format) {
    auto* value = new (std::nothrow) FakeValue{};
    if (value != nullptr) {
        value->head.refcnt = 1;
        std::snprintf(value->format, sizeof value->format, "%s", format);
    }
    return value;
}

} // namespace

extern "C" {

// python27.dll's own name for None, which the module imports (and the host looks up) by it.
// NOLINTNEXTLINE(readability-identifier-naming)
__declspec(dllexport) FakePyObject _Py_NoneStruct = {1, nullptr};

__declspec(dllexport) FakePyObject* Py_InitModule4(const char* name, const FakeMethod* methods,
                                                   const char* doc, FakePyObject* self,
                                                   int apiVersion) {
    Record("Py_InitModule4 " + std::string(name) + " " + std::to_string(apiVersion));
    g_registration = {g_registration.calls + 1, name, methods, doc, self, apiVersion};
    return &NewValue("module")->head;
}

__declspec(dllexport) int _PyArg_ParseTuple_SizeT(FakePyObject* args, const char* format, ...) {
    Record("PyArg_ParseTuple " + std::string(format));
    auto* arguments = reinterpret_cast<FakeArguments*>(args);
    va_list units;
    va_start(units, format);
    int index = 0;
    for (const char* unit = format; *unit != '\0'; ++unit, ++index) {
        if (index >= arguments->count) {
            va_end(units);
            return 0; // too few arguments: the interpreter would raise TypeError
        }
        const FakeArgument& value = arguments->values[index];
        switch (*unit) {
        case 'i':
            *va_arg(units, int*) = static_cast<int>(value.integer);
            break;
        case 'I':
            *va_arg(units, unsigned*) = static_cast<unsigned>(value.integer);
            break;
        case 'H':
            *va_arg(units, unsigned short*) = static_cast<unsigned short>(value.integer);
            break;
        case 'B':
            *va_arg(units, unsigned char*) = static_cast<unsigned char>(value.integer);
            break;
        case 's':
            *va_arg(units, const char**) = value.text;
            if (unit[1] == '#') {
                *va_arg(units, int*) = value.size;
                ++unit;
            }
            break;
        default:
            va_end(units);
            return 0;
        }
    }
    va_end(units);
    return index == arguments->count ? 1 : 0;
}

__declspec(dllexport) FakePyObject* _Py_BuildValue_SizeT(const char* format, ...) {
    Record("Py_BuildValue " + std::string(format));
    FakeValue* value = NewValue(format);
    if (value != nullptr && std::strcmp(format, "i") == 0) {
        va_list units;
        va_start(units, format);
        value->integer = va_arg(units, int);
        va_end(units);
    }
    return value ? &value->head : nullptr;
}

__declspec(dllexport) FakePyObject* PyList_New(int size) {
    Record("PyList_New " + std::to_string(size));
    return &NewValue("list")->head;
}

__declspec(dllexport) int PyList_Append(FakePyObject* /*list*/, FakePyObject* /*item*/) {
    Record("PyList_Append");
    return 0;
}

__declspec(dllexport) FakePyObject* PyErr_NoMemory() {
    Record("PyErr_NoMemory");
    return nullptr;
}

__declspec(dllexport) const char* FakePythonCalls() {
    return g_calls.c_str();
}

__declspec(dllexport) const FakeRegistration* FakePythonRegistration() {
    return &g_registration;
}
}
