# ARMv5TE EABI with musl, dynamically linked (interpreter
# /lib/ld-musl-arm.so.1, NEEDED libc.so, which musl's loader is itself);
# CTest runs the binaries on an emulated ARM926.
#
# WPIPE_MUSL_SYSROOT (a cache or environment variable) names a sysroot to
# use as it is: it is only read.  Without it the project's own one is used,
# made once by musl-sysroot.sh from Debian's armel musl-dev and musl (the
# versions in cmake/pins) into $XDG_CACHE_HOME/wpipe (or ~/.cache/wpipe).
# WPIPE_MUSL_STATIC links statically (arm-musl-static.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/arm-linux-gnueabi.cmake)

include(${CMAKE_CURRENT_LIST_DIR}/cache.cmake)

# The project's own is named after its inputs when the build tree is first
# configured, and kept for it.
set(own "")
if(NOT WPIPE_MUSL_SYSROOT)
  if(NOT "$ENV{WPIPE_MUSL_SYSROOT}" STREQUAL "")
    set(WPIPE_MUSL_SYSROOT "$ENV{WPIPE_MUSL_SYSROOT}")
  else()
    wpipe_cache_dir(own musl)
    set(WPIPE_MUSL_SYSROOT "${own}")
    set(WPIPE_OWN_MUSL_SYSROOT "${own}" CACHE INTERNAL "The project's own musl sysroot")
  endif()
elseif(WPIPE_MUSL_SYSROOT STREQUAL "${WPIPE_OWN_MUSL_SYSROOT}")
  set(own "${WPIPE_OWN_MUSL_SYSROOT}")
endif()
set(WPIPE_MUSL_SYSROOT "${WPIPE_MUSL_SYSROOT}" CACHE PATH "musl sysroot")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WPIPE_MUSL_SYSROOT WPIPE_MUSL_STATIC)
set(sysroot "${WPIPE_MUSL_SYSROOT}")

if(own AND NOT EXISTS "${own}/.complete")
  message(STATUS "Making the musl sysroot in ${own} (a few seconds)")
  execute_process(COMMAND sh "${CMAKE_CURRENT_LIST_DIR}/musl-sysroot.sh" "${own}"
                  RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "musl-sysroot.sh could not make ${own} (see above); "
      "it needs g++-arm-linux-gnueabi and Debian's archive (once)")
  endif()
endif()

# What the build and the tests take from the sysroot.
set(need usr/include/stdio.h usr/lib/crt1.o usr/lib/crti.o usr/lib/crtn.o)
if(WPIPE_MUSL_STATIC)
  list(APPEND need usr/lib/libc.a)
else()
  list(APPEND need usr/lib/libc.so lib/ld-musl-arm.so.1)
endif()
set(missing)
foreach(f ${need})
  if(NOT EXISTS "${sysroot}/${f}")
    list(APPEND missing ${f})
  endif()
endforeach()
if(missing)
  list(JOIN missing ", " missing)
  message(FATAL_ERROR "WPIPE_MUSL_SYSROOT=${sysroot} is not a musl sysroot "
    "for this build: it has no ${missing}")
endif()
# The sysroot goes into flag strings inside double quotes.
if(sysroot MATCHES "[\"\\\\$`]")
  message(FATAL_ERROR "WPIPE_MUSL_SYSROOT may not contain \", \\, $ or `: ${sysroot}")
endif()

set(CMAKE_FIND_ROOT_PATH "${sysroot}")

# musl's headers and gcc's own, never the glibc or libstdc++ headers that
# the cross compiler would find first (in the _INIT flags, as for uClibc-ng:
# see arm-uclibc.cmake).
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=include
                OUTPUT_VARIABLE gccinc OUTPUT_STRIP_TRAILING_WHITESPACE)
set(inc "-nostdinc -isystem \"${sysroot}/usr/include\" -isystem \"${gccinc}\"")
string(APPEND CMAKE_C_FLAGS_INIT " ${inc}")
string(APPEND CMAKE_CXX_FLAGS_INIT " ${inc}")

# -B takes crt1.o, crti.o and crtn.o, and -lc, from the sysroot ahead of the
# cross compiler's glibc; the driver links libgcc and libc in one group, and
# libgcc statically, so nothing needs libgcc_s.
set(link "\"-B${sysroot}/usr/lib/\" \"--sysroot=${sysroot}\" -static-libgcc -Wl,--gc-sections")
if(WPIPE_MUSL_STATIC)
  string(APPEND link " -static")
else()
  string(APPEND link " -Wl,-dynamic-linker,/lib/ld-musl-arm.so.1")
endif()
set(CMAKE_EXE_LINKER_FLAGS_INIT "${link}")

# The compiler checks must not link: a C++ test program would pull in the
# cross compiler's libstdc++, which is built for glibc.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -cpu arm926 -L "${sysroot}")
