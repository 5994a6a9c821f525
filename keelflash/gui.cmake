# Keelflash, the upgrade window, on Qt 6 Widgets. The windows are a library of their own so that
# the tests drive the very dialog the program shows; the program adds the application object.
find_package(Qt6 REQUIRED COMPONENTS Widgets)

qt6_add_resources(_keelflash_resources ${CMAKE_CURRENT_SOURCE_DIR}/res/Keelflash.qrc)

# The program's resource section: the dialog templates, the string table and the icon.
add_library(keelflash_resources STATIC
    ${CMAKE_CURRENT_SOURCE_DIR}/res/Resources.cpp
    ${_keelflash_resources})
target_link_libraries(keelflash_resources PUBLIC mfc Qt6::Widgets)
# The framework looks the program's resources up, as Windows finds them in the program's module.
target_link_libraries(mfc INTERFACE $<LINK_ONLY:keelflash_resources>)

# The program's windows speak only the framework's stand-ins: they are compiled without Qt's
# headers in reach, so that the same sources build on the framework's other forms.
add_library(keelflash_gui STATIC
    ${CMAKE_CURRENT_SOURCE_DIR}/AboutDlg.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/KeelflashDlg.cpp)
target_include_directories(keelflash_gui PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(keelflash_gui PUBLIC keelflash_package keelflash_link OrvUSBDevAdv mfc
                                           kernel32 user32 wintypes)
# The window's texts are UTF-8 in the sources; moc and rcc output is not ours to warn about.
set_target_properties(keelflash_gui keelflash_resources PROPERTIES AUTOMOC OFF)

add_executable(Keelflash ${CMAKE_CURRENT_SOURCE_DIR}/Keelflash.cpp)
target_link_libraries(Keelflash PRIVATE mfc_main keelflash_gui keelflash_package keelflash_link
                                        OrvUSBDevAdv)
target_include_directories(Keelflash PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(Keelflash PRIVATE KEELFLASH_VERSION="${PROJECT_VERSION}")
# The device library is a shared library built next to the program; the installed program finds
# it in the installed library folder.
include(GNUInstallDirs)
set_target_properties(Keelflash PROPERTIES
    INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")

install(TARGETS Keelflash RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The device library's folder comes after this one, so it is named by its file, not its target.
install(FILES $<TARGET_FILE:OrvUSBDevAdv> DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/res/Keelflash.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications RENAME keelflash.desktop)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/res/Keelflash.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps RENAME keelflash.png)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/res/Keelflash.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME keelflash.svg)
