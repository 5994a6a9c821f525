# Keelflash.exe: the program's own sources, unchanged, on the framework's Windows form
# (platform/mfc/win32): real dialogs from the resource script, the common controls, the system's
# SendMessage. The resources are compiled with windres into an object of their own.
set(_res_dir ${CMAKE_CURRENT_SOURCE_DIR}/res)
set(_resources ${CMAKE_CURRENT_BINARY_DIR}/Keelflash-resources.o)
add_custom_command(OUTPUT ${_resources}
    COMMAND ${CMAKE_RC_COMPILER} --codepage=65001 -I ${_res_dir} ${_res_dir}/Keelflash.rc
            -O coff -o ${_resources}
    DEPENDS ${_res_dir}/Keelflash.rc ${_res_dir}/Keelflash.ico ${_res_dir}/Keelflash.manifest
    COMMENT "Compiling Keelflash.rc"
    VERBATIM)

add_library(keelflash_gui_win32 STATIC
    ${CMAKE_CURRENT_SOURCE_DIR}/AboutDlg.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/KeelflashDlg.cpp)
target_include_directories(keelflash_gui_win32 PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(keelflash_gui_win32 PUBLIC keelflash_package keelflash_link orvusb_library
                                                 platform_mfc platform_kernel32 platform_user32
                                                 platform_wintypes)

# OrvUSBDevAdv.dll is bound by its import library; everything else is linked in statically
# (the toolchain's -static), so the program needs only the system's DLLs beside it.
add_executable(Keelflash WIN32 ${CMAKE_CURRENT_SOURCE_DIR}/Keelflash.cpp ${_resources})
target_link_libraries(Keelflash PRIVATE platform_mfc_main keelflash_gui_win32 keelflash_package
                                        keelflash_link orvusb_library)
target_include_directories(Keelflash PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(Keelflash PRIVATE KEELFLASH_VERSION="${PROJECT_VERSION}")
