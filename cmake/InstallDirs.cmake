# Where an installed kit puts its pieces, after the GNU layout (CMAKE_INSTALL_*DIR).
#   KEELFLASH_PRIVATE_LIBDIR  the device library, which only our programs load: ${libdir}/keelflash
#   KEELFLASH_UDEV_RULES_DIR  udev's own folder for packaged rules (/lib/udev/rules.d on Debian 12;
#                             /etc/udev/rules.d is the administrator's)
#   KEELFLASH_BIN_RUNPATH     the programs' RUNPATH: the private folder relative to the bindir, so that
#                             a DESTDIR, a prefix or a moved tree never leaves an absolute path behind
set(KEELFLASH_PRIVATE_LIBDIR "${CMAKE_INSTALL_LIBDIR}/keelflash")
set(KEELFLASH_UDEV_RULES_DIR "/lib/udev/rules.d" CACHE PATH
    "Folder the udev rule is installed into (absolute, or relative to the prefix)")
file(RELATIVE_PATH _keelflash_bin_to_lib "${CMAKE_INSTALL_FULL_BINDIR}"
     "${CMAKE_INSTALL_FULL_LIBDIR}/keelflash")
set(KEELFLASH_BIN_RUNPATH "$ORIGIN/${_keelflash_bin_to_lib}")
