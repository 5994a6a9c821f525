# Where an installed kit puts its pieces, after the GNU layout (CMAKE_INSTALL_*DIR).
#   KEELFLASH_PRIVATE_LIBDIR  the device library, which only our programs load: ${libdir}/keelflash
#   KEELFLASH_UDEV_RULES_DIR  the user's folder for the udev rule; empty: derived from the prefix
#                             at each configure into KEELFLASH_UDEV_RULES_INSTALL_DIR: udev's own
#                             folder (pkg-config's udevdir, /lib/udev on Debian 12) for a /usr
#                             prefix, since only the distribution's packages write there, and
#                             /etc/udev/rules.d, the administrator's, for any other prefix
#   KEELFLASH_BIN_RUNPATH     the programs' RUNPATH: the private folder relative to the bindir, so that
#                             a DESTDIR, a prefix or a moved tree never leaves an absolute path behind
set(KEELFLASH_PRIVATE_LIBDIR "${CMAKE_INSTALL_LIBDIR}/keelflash")
# A STRING, not a PATH: CMake would make a relative PATH given with -D absolute to the
# current folder, and a relative value here is meant relative to the prefix.
set(KEELFLASH_UDEV_RULES_DIR "" CACHE STRING
    "Folder the udev rule is installed into (absolute, or relative to the prefix; empty: derived from the prefix)")
if(KEELFLASH_UDEV_RULES_DIR)
    set(KEELFLASH_UDEV_RULES_INSTALL_DIR "${KEELFLASH_UDEV_RULES_DIR}")
elseif(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    find_package(PkgConfig QUIET)
    if(PkgConfig_FOUND)
        pkg_get_variable(_keelflash_udevdir udev udevdir)
    endif()
    if(_keelflash_udevdir)
        set(KEELFLASH_UDEV_RULES_INSTALL_DIR "${_keelflash_udevdir}/rules.d")
    else()
        set(KEELFLASH_UDEV_RULES_INSTALL_DIR "/lib/udev/rules.d")
        message(STATUS "udev's pkg-config file not found: the udev rule goes to "
                       "${KEELFLASH_UDEV_RULES_INSTALL_DIR} (set KEELFLASH_UDEV_RULES_DIR to choose)")
    endif()
else()
    set(KEELFLASH_UDEV_RULES_INSTALL_DIR "/etc/udev/rules.d")
endif()
file(RELATIVE_PATH _keelflash_bin_to_lib "${CMAKE_INSTALL_FULL_BINDIR}"
     "${CMAKE_INSTALL_FULL_LIBDIR}/keelflash")
set(KEELFLASH_BIN_RUNPATH "$ORIGIN/${_keelflash_bin_to_lib}")

# keelflash_installed_udev_rule(VAR FILE): the full path an installed kit gives the rule FILE, for
# the texts that tell a user which rule to install.
function(keelflash_installed_udev_rule var file)
    if(IS_ABSOLUTE "${KEELFLASH_UDEV_RULES_INSTALL_DIR}")
        set(${var} "${KEELFLASH_UDEV_RULES_INSTALL_DIR}/${file}" PARENT_SCOPE)
    else()
        set(${var} "${CMAKE_INSTALL_PREFIX}/${KEELFLASH_UDEV_RULES_INSTALL_DIR}/${file}" PARENT_SCOPE)
    endif()
endfunction()
