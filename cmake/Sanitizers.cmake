if(KEELFLASH_SANITIZE)
    set(_keelflash_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_compile_options(${_keelflash_san})
    add_link_options(${_keelflash_san})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # GCC's flow analysis loses track of initialisation through ASan's instrumentation and
        # reports maybe-uninitialized on correct code; the plain build keeps the warning.
        add_compile_options(-Wno-maybe-uninitialized)
        set(_keelflash_san_runtime libasan.so)
    else()
        # clang links its runtime statically into programs; an interpreter that is not
        # instrumented loads our modules only with the shared one (ASan's, with UBSan inside).
        set(_keelflash_san_runtime libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so)
    endif()
    # What an uninstrumented program (Debian's python3) preloads to load an instrumented module.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_keelflash_san_runtime}
                    OUTPUT_VARIABLE KEELFLASH_SANITIZER_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${KEELFLASH_SANITIZER_RUNTIME}" OR NOT EXISTS "${KEELFLASH_SANITIZER_RUNTIME}")
        message(FATAL_ERROR "KEELFLASH_SANITIZE: the compiler has no ${_keelflash_san_runtime} "
                            "(clang needs libclang-rt-14-dev)")
    endif()
endif()
