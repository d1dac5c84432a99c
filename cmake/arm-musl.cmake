# ARMv5TE EABI with musl, dynamically linked (interpreter
# /lib/ld-musl-arm.so.1, NEEDED libc.so, which musl's loader is itself);
# CTest runs the binaries on an emulated ARM926.
#
# WPIPE_MUSL_SYSROOT (a cache or environment variable) names a sysroot to
# use as it is: it is only read.  Without it the project's own one is used,
# made once by musl-sysroot.sh from Debian's armel musl-dev and musl (the
# versions in cmake/pins) into $XDG_CACHE_HOME/wpipe (or ~/.cache/wpipe).
# WPIPE_MUSL_STATIC links statically (arm-musl-static.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/sysroot.cmake)

set(need usr/include/stdio.h usr/lib/crt1.o usr/lib/crti.o usr/lib/crtn.o)
if(WPIPE_MUSL_STATIC)
  list(APPEND need usr/lib/libc.a)
  set(link "-static")
else()
  list(APPEND need usr/lib/libc.so lib/ld-musl-arm.so.1)
  set(link "-Wl,-dynamic-linker,/lib/ld-musl-arm.so.1")
endif()
wpipe_sysroot(WPIPE_MUSL_SYSROOT WPIPE_OWN_MUSL_SYSROOT musl musl-sysroot.sh
              musl WPIPE_MUSL_STATIC "${link}" ${need})
