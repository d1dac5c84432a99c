# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
# ARMv5TE EABI with musl, dynamically linked (interpreter
# /lib/ld-musl-arm.so.1, NEEDED libc.so, which musl's loader is itself);
# CTest runs the binaries on an emulated ARM926.
#
# WPIPE_SYSROOT (a cache or environment variable) names a musl sysroot to
# use as it is: it is only read.  Without it the project's own one is used,
# made once by musl-sysroot.sh from Debian's armel musl-dev and musl (the
# versions in cmake/pins) into $XDG_CACHE_HOME/wpipe (or ~/.cache/wpipe).
# WPIPE_MUSL_STATIC links statically (arm-musl-static.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/sysroot.cmake)

set(WPIPE_LIBC musl)
# bits/alltypes.h is musl's alone.
set(need usr/include/stdio.h usr/include/bits/alltypes.h
         usr/lib/crt1.o usr/lib/crti.o usr/lib/crtn.o)
set(files)
if(WPIPE_MUSL_STATIC)
  set(WPIPE_LINK_STATIC ON)
  list(APPEND need usr/lib/libc.a)
  set(link "-static")
else()
  set(WPIPE_LOADER /lib/ld-musl-arm.so.1)
  set(WPIPE_NEEDED libc.so)
  set(files lib/ld-musl-arm.so.1)
  list(APPEND need usr/lib/libc.so)
  set(link "-Wl,-dynamic-linker,${WPIPE_LOADER}")
endif()
wpipe_sysroot(BUILDER musl-sysroot.sh LIB musl STATIC WPIPE_MUSL_STATIC
              LINK "${link}" NEED ${need} LIBC_FILES ${files})

# With the project's own sysroot only (Debian's musl, untuned), the
# stripped size caps of the static and the dynamic link.  The device
# bench's targets for the static link: its whole run against the floor's,
# and a blocked writer's own KiB against the floor's plus the one data page
# any C library's start-up writes.  The values are stated here, in code, and
# shown in the Targets table of bench/README.md.
if(mine AND WPIPE_MUSL_STATIC)
  set(WPIPE_MAX_SIZE 32768)
elseif(mine)
  set(WPIPE_MAX_SIZE 6144)
  set(WPIPE_MAX_SIZE_STATIC 32768)
endif()
if(WPIPE_MUSL_STATIC)
  set(WPIPE_FLOOR_RUN 1.15)
  set(WPIPE_FLOOR_OWN_KIB 4)
endif()
