# Run as a script (cmake -P) by the Windows build's installer target: copies what the installer
# and the zip hold into STAGE, and writes FILES_NSH, the installer's list of them.
#   -DSTAGE=DIR -DFILES_NSH=FILE -DPROGRAMS=a.exe;b.dll -DOPTIONAL=c.pyd -DREADME=.. -DLICENSE=..
# OPTIONAL names files that only some builds make: each is staged where it exists.
cmake_minimum_required(VERSION 3.25)
foreach(var STAGE FILES_NSH PROGRAMS README LICENSE)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "WindowsStage.cmake needs -D${var}=...")
    endif()
endforeach()

file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE})
set(_staged "")
foreach(program IN LISTS PROGRAMS OPTIONAL)
    if(NOT EXISTS ${program})
        if(program IN_LIST PROGRAMS)
            message(FATAL_ERROR "${program} was not built")
        endif()
        continue()
    endif()
    get_filename_component(_name ${program} NAME)
    file(COPY ${program} DESTINATION ${STAGE})
    list(APPEND _staged ${_name})
endforeach()

# Text for Notepad: CRLF line ends, and a byte-order mark, without which older Notepads read the
# UTF-8 of the Chinese texts in the ANSI code page.
string(ASCII 239 187 191 _bom)
foreach(pair "${README}|README.txt" "${LICENSE}|LICENSE.txt")
    string(REPLACE "|" ";" pair ${pair})
    list(GET pair 0 _source)
    list(GET pair 1 _name)
    file(READ ${_source} _text)
    string(REPLACE "\r\n" "\n" _text "${_text}")
    string(REPLACE "\n" "\r\n" _text "${_text}")
    file(WRITE ${STAGE}/${_name} "${_bom}${_text}")
    list(APPEND _staged ${_name})
endforeach()

set(_install "")
set(_uninstall "")
set(_bytes 0)
foreach(_name IN LISTS _staged)
    string(APPEND _install "    File \"${STAGE}/${_name}\"\n")
    string(APPEND _uninstall "    Delete \"$INSTDIR\\${_name}\"\n")
    file(SIZE ${STAGE}/${_name} _size)
    math(EXPR _bytes "${_bytes} + ${_size}")
endforeach()
math(EXPR _kb "(${_bytes} + 1023) / 1024")
file(WRITE ${FILES_NSH}
     "; Written by cmake/WindowsStage.cmake: the files the installer puts in place.\n"
     "!define SIZE_KB ${_kb}\n"
     "!macro KEELFLASH_INSTALL_FILES\n${_install}!macroend\n"
     "!macro KEELFLASH_UNINSTALL_FILES\n${_uninstall}!macroend\n")
