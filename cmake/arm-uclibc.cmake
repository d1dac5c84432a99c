# ARMv5TE EABI with uClibc-ng, dynamically linked (interpreter
# /lib/ld-uClibc.so.0, NEEDED libc.so.0); CTest runs the binaries on an
# emulated ARM926.
#
# The sysroot is built once by uclibc-sysroot.sh from Debian's uclibc-source
# and cached; WPIPE_UCLIBC_SYSROOT (a cache or environment variable) names
# another.  WPIPE_UCLIBC_STATIC links statically (arm-uclibc-static.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/arm-linux-gnueabi.cmake)

if(NOT WPIPE_UCLIBC_SYSROOT)
  if(DEFINED ENV{WPIPE_UCLIBC_SYSROOT})
    set(WPIPE_UCLIBC_SYSROOT "$ENV{WPIPE_UCLIBC_SYSROOT}")
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(WPIPE_UCLIBC_SYSROOT "$ENV{XDG_CACHE_HOME}/wpipe/uclibc-ng-1.0.35-armv5te")
  else()
    set(WPIPE_UCLIBC_SYSROOT "$ENV{HOME}/.cache/wpipe/uclibc-ng-1.0.35-armv5te")
  endif()
endif()
set(WPIPE_UCLIBC_SYSROOT "${WPIPE_UCLIBC_SYSROOT}" CACHE PATH "uClibc-ng sysroot")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WPIPE_UCLIBC_SYSROOT WPIPE_UCLIBC_STATIC)
set(sysroot "${WPIPE_UCLIBC_SYSROOT}")

if(NOT EXISTS "${sysroot}/.complete")
  message(STATUS "Building the uClibc-ng sysroot in ${sysroot} (about a minute)")
  execute_process(COMMAND sh "${CMAKE_CURRENT_LIST_DIR}/uclibc-sysroot.sh" "${sysroot}"
                  RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "uclibc-sysroot.sh failed; the cross packages are "
      "g++-arm-linux-gnueabi uclibc-source linux-libc-dev-armel-cross")
  endif()
endif()

set(CMAKE_FIND_ROOT_PATH "${sysroot}")

# uClibc's headers and gcc's own, never the glibc or libstdc++ headers that
# the cross compiler would find first.  These go in the _INIT flags, which
# CFLAGS/CXXFLAGS from the environment add to; a CMAKE_<LANG>_FLAGS given on
# the command line replaces them and must carry them itself.
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=include
                OUTPUT_VARIABLE gccinc OUTPUT_STRIP_TRAILING_WHITESPACE)
set(inc "-nostdinc -isystem ${sysroot}/usr/include -isystem ${gccinc}")
string(APPEND CMAKE_C_FLAGS_INIT " ${inc}")
string(APPEND CMAKE_CXX_FLAGS_INIT " ${inc}")

# -B takes crt1.o, crti.o and crtn.o, and -lc, from the sysroot ahead of the
# cross compiler's glibc; libgcc is linked in, so nothing needs libgcc_s.
set(link "-B${sysroot}/usr/lib/ --sysroot=${sysroot} -static-libgcc -Wl,--gc-sections")
if(WPIPE_UCLIBC_STATIC)
  string(APPEND link " -static")
else()
  string(APPEND link " -Wl,-dynamic-linker,/lib/ld-uClibc.so.0")
endif()
set(CMAKE_EXE_LINKER_FLAGS_INIT "${link}")

# The compiler checks must not link: a C++ test program would pull in the
# cross compiler's libstdc++, which is built for glibc.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -cpu arm926 -L "${sysroot}")
