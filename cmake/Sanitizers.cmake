if(KEELFLASH_SANITIZE)
    set(_keelflash_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_compile_options(${_keelflash_san})
    add_link_options(${_keelflash_san})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # GCC's flow analysis loses track of initialisation through ASan's instrumentation and
        # reports maybe-uninitialized on correct code; the plain build keeps the warning.
        add_compile_options(-Wno-maybe-uninitialized)
    endif()
endif()
