# The Windows build's installer and zip, built with the programs: keelflash-setup-VERSION.exe
# (makensis, from cmake/keelflash-setup.nsi) and keelflash-VERSION-windows.zip, both of the same
# files, staged by cmake/WindowsStage.cmake into installer/Keelflash-VERSION/.
option(KEELFLASH_WINDOWS_INSTALLER "Build the Windows installer and zip (needs makensis)" ON)
if(NOT KEELFLASH_WINDOWS_INSTALLER)
    return()
endif()
find_program(KEELFLASH_MAKENSIS makensis)
if(NOT KEELFLASH_MAKENSIS)
    message(FATAL_ERROR "makensis not found (Debian package nsis; scripts/setup.sh --windows); "
                        "-DKEELFLASH_WINDOWS_INSTALLER=OFF builds without the installer")
endif()

set(_programs "")
set(_depends "")
foreach(_target IN ITEMS Keelflash keelflash-cli orvusb_library hostlink-monitor)
    if(TARGET ${_target})
        list(APPEND _programs $<TARGET_FILE:${_target}>)
        list(APPEND _depends ${_target})
    endif()
endforeach()
# The Python module, where this build makes one: whatever loadable module hostlink/ defines.
set(_optional ${CMAKE_BINARY_DIR}/bin/_hostlink.pyd)
if(KEELFLASH_HOSTLINK)
    get_property(_hostlink_targets DIRECTORY ${PROJECT_SOURCE_DIR}/hostlink
                 PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_target IN LISTS _hostlink_targets)
        get_target_property(_type ${_target} TYPE)
        if(_type STREQUAL MODULE_LIBRARY)
            list(APPEND _optional $<TARGET_FILE:${_target}>)
            list(APPEND _depends ${_target})
        endif()
    endforeach()
endif()

set(_dir ${CMAKE_BINARY_DIR}/installer)
set(_stage ${_dir}/Keelflash-${PROJECT_VERSION})
set(_files_nsh ${_dir}/files.nsh)
file(MAKE_DIRECTORY ${_dir})
set(KEELFLASH_WINDOWS_SETUP ${CMAKE_BINARY_DIR}/keelflash-setup-${PROJECT_VERSION}.exe)
set(KEELFLASH_WINDOWS_ZIP ${CMAKE_BINARY_DIR}/keelflash-${PROJECT_VERSION}-windows.zip)
set(_nsi ${PROJECT_SOURCE_DIR}/cmake/keelflash-setup.nsi)
set(_stage_script ${PROJECT_SOURCE_DIR}/cmake/WindowsStage.cmake)
add_custom_command(
    OUTPUT ${KEELFLASH_WINDOWS_SETUP} ${KEELFLASH_WINDOWS_ZIP}
    COMMAND ${CMAKE_COMMAND} -DSTAGE=${_stage} -DFILES_NSH=${_files_nsh}
            "-DPROGRAMS=${_programs}" "-DOPTIONAL=${_optional}"
            -DREADME=${PROJECT_SOURCE_DIR}/README.md -DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE
            -P ${_stage_script}
    COMMAND ${KEELFLASH_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DSTAGE=${_stage}
            -DFILES=${_files_nsh} -DOUTFILE=${KEELFLASH_WINDOWS_SETUP} ${_nsi}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${KEELFLASH_WINDOWS_ZIP}
    COMMAND ${CMAKE_COMMAND} -E tar cf ${KEELFLASH_WINDOWS_ZIP} --format=zip
            Keelflash-${PROJECT_VERSION}
    WORKING_DIRECTORY ${_dir}
    DEPENDS ${_depends} ${_nsi} ${_stage_script} ${PROJECT_SOURCE_DIR}/README.md
            ${PROJECT_SOURCE_DIR}/LICENSE
    COMMENT "Building keelflash-setup-${PROJECT_VERSION}.exe and its zip"
    VERBATIM)
add_custom_target(windows_installer ALL
                  DEPENDS ${KEELFLASH_WINDOWS_SETUP} ${KEELFLASH_WINDOWS_ZIP})
