# _hostlink.pyd for a 32-bit Windows Python 2.7, from the same pyd.cpp as the Linux modules.
# Python's headers are the same on every platform but pyconfig.h: the ones of the Python 2.7 the
# Linux build finds, with our own Windows pyconfig.h (win32/) in place of theirs. python27.dll is
# bound through an import library that dlltool makes from win32/python27.def.
hostlink_find_python2(_python2)
set(_probe_OK FALSE)
if(_python2)
    hostlink_query_python("${_python2}" _probe)
endif()
if(NOT _probe_OK OR NOT EXISTS "${_probe_INCLUDE}/Python.h" OR NOT _probe_VERSION MATCHES "^2\\.7")
    message(WARNING "hostlink: no Python 2.7 headers found (pyenv's 2.7, python2.7-config or "
                    "-DHOSTLINK_PYTHON2=/path/to/python2.7): no _hostlink.pyd")
    return()
endif()

# Their pyconfig.h describes the Linux interpreter; `#include "pyconfig.h"` would find it beside
# Python.h before any include path, so the headers are used from a copy without it.
set(_headers ${CMAKE_CURRENT_BINARY_DIR}/python27-include)
file(REMOVE_RECURSE ${_headers})
file(COPY "${_probe_INCLUDE}/" DESTINATION ${_headers} PATTERN pyconfig.h EXCLUDE)

set(_python_def ${CMAKE_CURRENT_SOURCE_DIR}/win32/python27.def)
set(_python_implib ${CMAKE_CURRENT_BINARY_DIR}/libpython27.a)
add_custom_command(OUTPUT ${_python_implib}
    COMMAND ${CMAKE_DLLTOOL} --input-def ${_python_def} --dllname python27.dll
            --output-lib ${_python_implib}
    DEPENDS ${_python_def}
    COMMENT "Making the import library of python27.dll"
    VERBATIM)
add_custom_target(hostlink_python27_implib DEPENDS ${_python_implib})

set(_exports ${CMAKE_CURRENT_SOURCE_DIR}/win32/_hostlink.def)
add_library(hostlink_pyd MODULE pyd.cpp MonitorEntry.cpp)
add_dependencies(hostlink_pyd hostlink_python27_implib)
target_include_directories(hostlink_pyd SYSTEM BEFORE PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/win32
                                                               ${_headers})
target_link_libraries(hostlink_pyd PRIVATE hostlink_core platform_text ${_python_implib})
# Only the interpreter's entry and the console routine leave the library.
target_link_options(hostlink_pyd PRIVATE ${_exports})
set_target_properties(hostlink_pyd PROPERTIES
    PREFIX "" OUTPUT_NAME _hostlink SUFFIX ".pyd" LINK_DEPENDS ${_exports}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
message(STATUS "hostlink: _hostlink.pyd against Python ${_probe_VERSION}'s headers (${_probe_INCLUDE})")
