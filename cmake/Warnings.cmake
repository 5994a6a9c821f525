# Warnings for our own code; third-party headers come in as SYSTEM. KEELFLASH_WERROR makes them
# errors (scripts/build.sh and CI turn it on; a distribution's own flags decide for themselves).
add_compile_options(-Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wformat=2)
if(KEELFLASH_WERROR)
    add_compile_options(-Werror)
endif()
