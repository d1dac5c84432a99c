# ARMv5TE EABI with uClibc-ng, dynamically linked (interpreter
# /lib/ld-uClibc.so.0, NEEDED libc.so.0); CTest runs the binaries on an
# emulated ARM926.
#
# WPIPE_UCLIBC_SYSROOT (a cache or environment variable) names a sysroot to
# use as it is: it is only read.  Without it the project's own one is used,
# built once by uclibc-sysroot.sh from Debian's uclibc-source into
# $XDG_CACHE_HOME/wpipe (or ~/.cache/wpipe).  WPIPE_UCLIBC_STATIC links
# statically (arm-uclibc-static.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/sysroot.cmake)

set(need usr/include/stdio.h usr/lib/crt1.o usr/lib/crti.o usr/lib/crtn.o)
if(WPIPE_UCLIBC_STATIC)
  list(APPEND need usr/lib/libc.a)
  # No PT_GNU_RELRO: in a static uClibc-ng program nothing ever makes it
  # read-only (only the dynamic loader does); it would only split the data
  # segment at a page boundary, up to a page more in the file and a page
  # fault more at every start.
  # uClibc-ng's signal-return trampoline carries an unwind table entry, and
  # the personality routine it names, __aeabi_unwind_cpp_pr1, is all that
  # brings libgcc's ARM unwinder (6 KiB) into a static C program; nothing in
  # such a program unwinds, so the name is bound to abort instead.
  set(link "-static -Wl,-z,norelro -Wl,--defsym=__aeabi_unwind_cpp_pr1=abort")
else()
  list(APPEND need usr/lib/libc.so lib/ld-uClibc.so.0 lib/libc.so.0)
  set(link "-Wl,-dynamic-linker,/lib/ld-uClibc.so.0")
endif()
wpipe_sysroot(WPIPE_UCLIBC_SYSROOT WPIPE_OWN_UCLIBC_SYSROOT uclibc uclibc-sysroot.sh
              uClibc-ng WPIPE_UCLIBC_STATIC "${link}" ${need})
