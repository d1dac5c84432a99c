# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
# Debian's armel cross compiler (g++-arm-linux-gnueabi): ARMv5TE, ARM EABI,
# soft float.  Included by the arm-* toolchain files, which declare beside
# WPIPE_CPU_ARCH what the checks, the board and the benches need to know of
# the build (cmake/README.md, "What a toolchain file declares").
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)

# The armel defaults, spelt out so that any other compiler builds for the
# same CPU: ARMv5TE in ARM state (the ARM926EJ-S), soft float.  A file for
# another ARM CPU sets both before it includes this one.
if(NOT DEFINED WPIPE_CPU_FLAGS)
  set(WPIPE_CPU_FLAGS "-march=armv5te -marm -mfloat-abi=soft")
  # What the tests' binary check expects readelf -A to show as Tag_CPU_arch.
  set(WPIPE_CPU_ARCH v5TE)
endif()
# Run as a script (cmake -P), this file prints the flags, for a sysroot's
# builder run by hand, which takes them in WPIPE_CPU_FLAGS (cmake/README.md).
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${WPIPE_CPU_FLAGS}")
  return()
endif()
set(CMAKE_C_FLAGS_INIT "${WPIPE_CPU_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${WPIPE_CPU_FLAGS}")
# The CPU that runs the build's programs under qemu (-cpu): a file for
# another ARM CPU may set it beside WPIPE_CPU_ARCH; else qemu's CPU of that
# architecture.  The board checks a build against its own.
if(NOT DEFINED WPIPE_QEMU_CPU)
  if(WPIPE_CPU_ARCH MATCHES "^v5TEJ?$")
    set(WPIPE_QEMU_CPU arm926)
  elseif(WPIPE_CPU_ARCH STREQUAL "v7")
    set(WPIPE_QEMU_CPU cortex-a8)
  else()
    include(${CMAKE_CURRENT_LIST_DIR}/cache.cmake)
    wpipe_fatal("WPIPE_CPU_ARCH \"${WPIPE_CPU_ARCH}\": no qemu CPU known for it: "
      "set WPIPE_QEMU_CPU (qemu-arm -cpu help lists them)")
  endif()
endif()
# What runs the tests' binaries: for a dynamic link, with -L naming a root
# that holds the C library files the build declares.
set(WPIPE_EMULATOR qemu-arm -cpu ${WPIPE_QEMU_CPU})

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
