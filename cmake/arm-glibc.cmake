# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
# ARMv5TE EABI with Debian's armel glibc, dynamically linked; CTest runs the
# binaries on an emulated ARM926.
include(${CMAKE_CURRENT_LIST_DIR}/arm-linux-gnueabi.cmake)

set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabi)
set(CMAKE_CROSSCOMPILING_EMULATOR ${WPIPE_EMULATOR} -L /usr/arm-linux-gnueabi)

set(WPIPE_LIBC glibc)
set(WPIPE_LOADER /lib/ld-linux.so.3)
set(WPIPE_NEEDED libc.so.6)
set(WPIPE_LIBC_FILES /usr/arm-linux-gnueabi/lib/ld-linux.so.3 /usr/arm-linux-gnueabi/lib/libc.so.6)
# No size cap: a static glibc is half a megabyte of glibc's own start-up,
# and no cap on either link would tell anything about this program.
