# The 32-bit Windows build (cmake/i686-w64-mingw32.cmake, scripts/build-windows.sh): what Debian
# has for MinGW is GoogleTest as sources and the header-only CLI11 and nlohmann-json; the Windows
# interfaces themselves come from MinGW-w64's headers and import libraries.
set(KEELFLASH_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build for Windows")
if(NOT EXISTS ${KEELFLASH_GTEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${KEELFLASH_GTEST_SOURCE} "
                        "(Debian package googletest; scripts/setup.sh --windows installs it)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${KEELFLASH_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
# GoogleTest names its targets GTest::gtest, GTest::gtest_main, ... itself.
# Test lists are read when the tests run (under Wine), so building needs no Wine.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# The host's header-only libraries, seen through a folder of their own: /usr/include as a whole
# would put glibc's headers in front of MinGW's.
set(KEELFLASH_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${KEELFLASH_HOST_HEADERS})
foreach(header_dir IN ITEMS CLI nlohmann)
    if(NOT EXISTS /usr/include/${header_dir})
        message(FATAL_ERROR "/usr/include/${header_dir} not found (scripts/setup.sh --windows)")
    endif()
    file(CREATE_LINK /usr/include/${header_dir} ${KEELFLASH_HOST_HEADERS}/${header_dir} SYMBOLIC)
endforeach()
add_library(keelflash_host_headers INTERFACE)
target_include_directories(keelflash_host_headers SYSTEM INTERFACE ${KEELFLASH_HOST_HEADERS})
add_library(nlohmann_json::nlohmann_json ALIAS keelflash_host_headers)
add_library(CLI11::CLI11 ALIAS keelflash_host_headers)

# Unicode is the program's character set; the ANSI calls it makes are named with their A.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
# MinGW's own printf family, which knows C99's %zu and %llu as the code's formats use them (the
# system's msvcrt.dll does not).
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1)
# What Linux builds but Windows has no counterpart for here (see the README's Windows section).
# (The window program builds on the framework's Windows form: keelflash/gui-win32.cmake.)
set(KEELFLASH_FUZZ OFF CACHE BOOL "" FORCE)
set(KEELFLASH_BENCH OFF CACHE BOOL "" FORCE)
set(ORVUSB_USB OFF CACHE BOOL "" FORCE)

# Programs, tests and OrvUSBDevAdv.dll side by side, where Windows' loader looks for the library.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
