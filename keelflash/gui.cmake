# Keelflash, the upgrade window, on Qt 6 Widgets. The windows are a library of their own so that
# the tests drive the very dialog the program shows; the program adds the application object.
# On Windows the same sources build on the framework's Windows form (gui-win32.cmake).
if(WIN32)
    include(${CMAKE_CURRENT_LIST_DIR}/gui-win32.cmake)
    return()
endif()
find_package(Qt6 REQUIRED COMPONENTS Widgets)

qt6_add_resources(_keelflash_resources ${CMAKE_CURRENT_SOURCE_DIR}/res/Keelflash.qrc)

# The program's resource section: the dialog templates, the string table and the icon.
platform_mfc_resource_section(keelflash_resources ${CMAKE_CURRENT_SOURCE_DIR}/res/Resources.cpp
                              ${_keelflash_resources})

# The program's windows speak only the framework's stand-ins: they are compiled without Qt's
# headers in reach, so that the same sources build on the framework's other forms.
add_library(keelflash_gui STATIC
    ${CMAKE_CURRENT_SOURCE_DIR}/AboutDlg.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/KeelflashDlg.cpp)
target_include_directories(keelflash_gui PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(keelflash_gui PUBLIC keelflash_package keelflash_link orvusb_library
                                           platform_mfc platform_kernel32 platform_user32
                                           platform_wintypes)
# The window's texts are UTF-8 in the sources; moc and rcc output is not ours to warn about.
set_target_properties(keelflash_gui PROPERTIES AUTOMOC OFF)

add_executable(Keelflash ${CMAKE_CURRENT_SOURCE_DIR}/Keelflash.cpp
                         ${CMAKE_CURRENT_SOURCE_DIR}/res/VersionSection.cpp)
target_link_libraries(Keelflash PRIVATE platform_mfc_main keelflash_gui keelflash_package
                                        keelflash_link orvusb_library)
target_include_directories(Keelflash PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(Keelflash PRIVATE KEELFLASH_VERSION="${PROJECT_VERSION}")
# The device library lives in the kit's private library folder.
set_target_properties(Keelflash PROPERTIES INSTALL_RPATH "${KEELFLASH_BIN_RUNPATH}")
install(TARGETS Keelflash RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# What a desktop needs to offer the window in its menu and for "open with" on a package: the
# entry (with the version from project()), the icons, and a MIME type for Intel HEX files, which
# the system's own database does not define.
configure_file(res/Keelflash.desktop.in ${CMAKE_CURRENT_BINARY_DIR}/keelflash.desktop @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/keelflash.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES res/keelflash-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
        RENAME keelflash.xml)
install(FILES res/org.keelflash.Keelflash.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES res/Keelflash.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps
        RENAME keelflash.png)
install(FILES res/Keelflash.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME keelflash.svg)
