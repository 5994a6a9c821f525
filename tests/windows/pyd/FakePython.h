// What the test host and the stand-in python27.dll share: the objects that cross between them
// and the module as the interpreter's PyObject*, and the record of the module's calls.
#pragma once

#include <cstddef>

// The head of every interpreter object (reference count, type) as 32-bit Python 2.7 lays it out;
// the module touches nothing else of None.
struct FakePyObject {
    int refcnt;
    void* type;
};

// An argument tuple: what PyArg_ParseTuple hands out, one value per format unit.
struct FakeArgument {
    long long integer;
    const char* text; // for "s" and "s#"
    int size;         // for "s#"
};
struct FakeArguments {
    FakePyObject head;
    int count;
    FakeArgument values[4];
};

// A value the module built with Py_BuildValue (or a list, or the module itself).
struct FakeValue {
    FakePyObject head;
    char format[16];
    long long integer; // the first unit's, for "i"
};

// The interpreter's method table row, as Python 2.7 defines PyMethodDef.
struct FakeMethod {
    const char* name;
    FakePyObject* (*function)(FakePyObject* self, FakePyObject* args);
    int flags;
    const char* doc;
};

struct FakeRegistration {
    int calls; // of Py_InitModule4
    const char* name;
    const FakeMethod* methods;
    const char* doc;
    FakePyObject* self;
    int apiVersion;
};

extern "C" {
// Every call the module made, one line each ("Py_InitModule4 _hostlink 1013",
// "PyArg_ParseTuple iI", ...).
typedef const char* (*FakePythonCallsFunction)();
typedef const FakeRegistration* (*FakePythonRegistrationFunction)();
}
