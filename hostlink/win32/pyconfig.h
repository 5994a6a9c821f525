/* The settings of a 32-bit Windows Python 2.7 (python27.dll) that its headers need to declare
   the extension interface as that interpreter exports it; the rest of the headers are the same
   on every platform. Only what the headers the module includes look at is here. */
#ifndef HOSTLINK_WIN32_PYCONFIG_H
#define HOSTLINK_WIN32_PYCONFIG_H

/* The headers' own name for Windows: selects its branches (wchar_t as Py_UNICODE, among them). */
#define MS_WINDOWS
/* The older spelling that some of the headers test instead. */
#define MS_WIN32
/* The interpreter is a DLL: the interface is declared __declspec(dllimport) and the module's
   init function __declspec(dllexport). */
#define Py_ENABLE_SHARED 1
/* The compiler knows __declspec, which the two lines above need. */
#define HAVE_DECLSPEC_DLL

/* The sizes of the 32-bit Windows ABI (ILP32 with a 32-bit long): Py_ssize_t is an int, and
   Py_InitModule4 keeps its plain name (the _64 form is for a wider size_t). */
#define SIZEOF_SHORT 2
#define SIZEOF_INT 4
#define SIZEOF_LONG 4
#define SIZEOF_LONG_LONG 8
#define SIZEOF_VOID_P 4
#define SIZEOF_SIZE_T 4
#define SIZEOF_FLOAT 4
#define SIZEOF_DOUBLE 8
/* The interpreter's time_t (64 bits since the compilers Python 2.7 is built with). */
#define SIZEOF_TIME_T 8
#define SIZEOF_WCHAR_T 2
/* A process id is an int on Windows; pyport.h compares it with long. */
#define SIZEOF_PID_T 4
/* The headers declare long long interfaces only with this. */
#define HAVE_LONG_LONG 1
#define PY_LONG_LONG long long

/* Unicode strings are UCS-2 in wchar_t, as in every Windows build of Python 2.7: the "u"
   format of Py_BuildValue takes the module's 16-bit text as it is. */
#define Py_USING_UNICODE
#define Py_UNICODE_SIZE 2

/* The C run-time has them; Python.h includes what these name. */
#define HAVE_STDARG_PROTOTYPES
#define HAVE_WCHAR_H

#endif
