# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
# ARMv5TE EABI with uClibc-ng, dynamically linked (interpreter
# /lib/ld-uClibc.so.0, NEEDED libc.so.0); CTest runs the binaries on an
# emulated ARM926.
#
# WPIPE_SYSROOT (a cache or environment variable) names a uClibc-ng sysroot
# to use as it is: it is only read.  Without it the project's own one is used,
# built once by uclibc-sysroot.sh from Debian's uclibc-source into
# $XDG_CACHE_HOME/wpipe (or ~/.cache/wpipe).  WPIPE_UCLIBC_STATIC links
# statically (arm-uclibc-static.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/sysroot.cmake)

set(WPIPE_LIBC uClibc-ng)
# uClibc-ng's headers include the kernel's, which its sysroot holds:
# <errno.h> includes <linux/errno.h>, <sys/ioctl.h> <asm/ioctls.h>.
# bits/uClibc_config.h is uClibc-ng's alone.
set(need usr/include/stdio.h usr/include/bits/uClibc_config.h
         usr/include/linux/errno.h usr/include/asm/ioctls.h
         usr/lib/crt1.o usr/lib/crti.o usr/lib/crtn.o)
set(files)
if(WPIPE_UCLIBC_STATIC)
  set(WPIPE_LINK_STATIC ON)
  list(APPEND need usr/lib/libc.a)
  # No PT_GNU_RELRO: in a static uClibc-ng program nothing ever makes it
  # read-only (only the dynamic loader does); it would only split the data
  # segment at a page boundary, up to a page more in the file and a page
  # fault more at every start.
  # uClibc-ng's signal-return trampoline carries an unwind table entry, and
  # the personality routine it names, __aeabi_unwind_cpp_pr1, is all that
  # brings libgcc's ARM unwinder into a static C program; nothing in
  # such a program unwinds, so the name is bound to abort instead.
  set(link "-static -Wl,-z,norelro -Wl,--defsym=__aeabi_unwind_cpp_pr1=abort")
else()
  set(WPIPE_LOADER /lib/ld-uClibc.so.0)
  set(WPIPE_NEEDED libc.so.0)
  set(files lib/ld-uClibc.so.0 lib/libc.so.0)
  list(APPEND need usr/lib/libc.so)
  set(link "-Wl,-dynamic-linker,${WPIPE_LOADER}")
endif()
wpipe_sysroot(BUILDER uclibc-sysroot.sh LIB uClibc-ng STATIC WPIPE_UCLIBC_STATIC
              LINK "${link}" NEED ${need} LIBC_FILES ${files})

# The stripped size caps, so that a cap measures this program: the tuned
# static link, the dynamic one, and, with the project's own sysroot only
# (another libc.a, such as one built with threads, is far bigger), the
# plain static link that WPIPE_STATIC gives: the same program plus libgcc's
# ARM unwinder, which uClibc-ng's signal trampoline names, and the data
# segment moved a page for RELRO.  The device bench's target for the tuned
# static link: its whole run against the floor's (the value is stated here,
# in code, and shown in the Targets table of bench/README.md).
if(WPIPE_UCLIBC_STATIC)
  set(WPIPE_MAX_SIZE 20480)
  set(WPIPE_FLOOR_RUN 1.10)
else()
  set(WPIPE_MAX_SIZE 6144)
  if(mine)
    set(WPIPE_MAX_SIZE_STATIC 24576)
  endif()
endif()
