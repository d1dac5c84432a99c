# ARMv5TE EABI with uClibc-ng, dynamically linked (interpreter
# /lib/ld-uClibc.so.0, NEEDED libc.so.0); CTest runs the binaries on an
# emulated ARM926.
#
# WPIPE_UCLIBC_SYSROOT (a cache or environment variable) names a sysroot to
# use as it is: it is only read.  Without it the project's own one is used,
# built once by uclibc-sysroot.sh from Debian's uclibc-source into
# $XDG_CACHE_HOME/wpipe (or ~/.cache/wpipe).  WPIPE_UCLIBC_STATIC links
# statically (arm-uclibc-static.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/arm-linux-gnueabi.cmake)

include(${CMAKE_CURRENT_LIST_DIR}/cache.cmake)

# The project's own is named after its inputs when the build tree is first
# configured, and kept for it (the flags below are fixed then too).
set(own "")
if(NOT WPIPE_UCLIBC_SYSROOT)
  if(NOT "$ENV{WPIPE_UCLIBC_SYSROOT}" STREQUAL "")
    set(WPIPE_UCLIBC_SYSROOT "$ENV{WPIPE_UCLIBC_SYSROOT}")
  else()
    wpipe_cache_dir(own sysroot)
    set(WPIPE_UCLIBC_SYSROOT "${own}")
    set(WPIPE_OWN_SYSROOT "${own}" CACHE INTERNAL "The project's own uClibc-ng sysroot")
  endif()
elseif(WPIPE_UCLIBC_SYSROOT STREQUAL "${WPIPE_OWN_SYSROOT}")
  set(own "${WPIPE_OWN_SYSROOT}")
endif()
set(WPIPE_UCLIBC_SYSROOT "${WPIPE_UCLIBC_SYSROOT}" CACHE PATH "uClibc-ng sysroot")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WPIPE_UCLIBC_SYSROOT WPIPE_UCLIBC_STATIC)
set(sysroot "${WPIPE_UCLIBC_SYSROOT}")

if(own AND NOT EXISTS "${own}/.complete")
  message(STATUS "Building the uClibc-ng sysroot in ${own} (about a minute)")
  execute_process(COMMAND sh "${CMAKE_CURRENT_LIST_DIR}/uclibc-sysroot.sh" "${own}"
                  RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "uclibc-sysroot.sh could not build ${own}: see above")
  endif()
endif()

# What the build and the tests take from the sysroot.
set(need usr/include/stdio.h usr/lib/crt1.o usr/lib/crti.o usr/lib/crtn.o)
if(WPIPE_UCLIBC_STATIC)
  list(APPEND need usr/lib/libc.a)
else()
  list(APPEND need usr/lib/libc.so lib/ld-uClibc.so.0 lib/libc.so.0)
endif()
set(missing)
foreach(f ${need})
  if(NOT EXISTS "${sysroot}/${f}")
    list(APPEND missing ${f})
  endif()
endforeach()
if(missing)
  list(JOIN missing ", " missing)
  message(FATAL_ERROR "WPIPE_UCLIBC_SYSROOT=${sysroot} is not a uClibc-ng sysroot "
    "for this build: it has no ${missing}")
endif()
# The sysroot goes into flag strings inside double quotes.
if(sysroot MATCHES "[\"\\\\$`]")
  message(FATAL_ERROR "WPIPE_UCLIBC_SYSROOT may not contain \", \\, $ or `: ${sysroot}")
endif()

set(CMAKE_FIND_ROOT_PATH "${sysroot}")

# uClibc's headers and gcc's own, never the glibc or libstdc++ headers that
# the cross compiler would find first.  These go in the _INIT flags, which
# CFLAGS/CXXFLAGS from the environment add to; a CMAKE_<LANG>_FLAGS given on
# the command line replaces them and must carry them itself.
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=include
                OUTPUT_VARIABLE gccinc OUTPUT_STRIP_TRAILING_WHITESPACE)
set(inc "-nostdinc -isystem \"${sysroot}/usr/include\" -isystem \"${gccinc}\"")
string(APPEND CMAKE_C_FLAGS_INIT " ${inc}")
string(APPEND CMAKE_CXX_FLAGS_INIT " ${inc}")

# -B takes crt1.o, crti.o and crtn.o, and -lc, from the sysroot ahead of the
# cross compiler's glibc; libgcc is linked in, so nothing needs libgcc_s.
set(link "\"-B${sysroot}/usr/lib/\" \"--sysroot=${sysroot}\" -static-libgcc -Wl,--gc-sections")
if(WPIPE_UCLIBC_STATIC)
  # No PT_GNU_RELRO: in a static uClibc-ng program nothing ever makes it
  # read-only (only the dynamic loader does); it would only split the data
  # segment at a page boundary, up to a page more in the file and a page
  # fault more at every start.
  # uClibc-ng's signal-return trampoline carries an unwind table entry, and
  # the personality routine it names, __aeabi_unwind_cpp_pr1, is all that
  # brings libgcc's ARM unwinder (6 KiB) into a static C program; nothing in
  # such a program unwinds, so the name is bound to abort instead.
  string(APPEND link " -static -Wl,-z,norelro -Wl,--defsym=__aeabi_unwind_cpp_pr1=abort")
else()
  string(APPEND link " -Wl,-dynamic-linker,/lib/ld-uClibc.so.0")
endif()
set(CMAKE_EXE_LINKER_FLAGS_INIT "${link}")

# The compiler checks must not link: a C++ test program would pull in the
# cross compiler's libstdc++, which is built for glibc.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -cpu arm926 -L "${sysroot}")
