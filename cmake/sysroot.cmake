# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
# What arm-uclibc.cmake and arm-musl.cmake share: ARM EABI against a C
# library's own sysroot, the tests run on an emulated ARM926.
include(${CMAKE_CURRENT_LIST_DIR}/arm-linux-gnueabi.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/cache.cmake)
set(wpipe_cmake_dir ${CMAKE_CURRENT_LIST_DIR})

# wpipe_sysroot(BUILDER script LIB name STATIC var LINK flags
#               NEED files... [LIBC_FILES files...]):
# build against the LIB sysroot that WPIPE_SYSROOT (a cache or environment
# variable, the same for every C library) names, used as it is and only
# read, or else against the project's own, which BUILDER (of cmake/) makes
# once.  The project's own is named by BUILDER -d when the build tree is
# first configured, and kept for it in WPIPE_OWN_SYSROOT (the flags below
# are fixed then too).  STATIC names the variable that links statically,
# LINK holds the C library's own link flags, NEED the files the build and
# the tests take from the sysroot (among them one that only LIB's has, so
# that another C library's is refused by name), and LIBC_FILES those
# of them that a dynamic link needs on the device (the loader and the
# libraries it loads), which go into WPIPE_LIBC_FILES as full paths.
# Leaves the sysroot in `sysroot`, and in `mine` too where it is the
# project's own (else `mine` is empty).
macro(wpipe_sysroot)
  cmake_parse_arguments(arg "" "BUILDER;LIB;STATIC;LINK" "NEED;LIBC_FILES" ${ARGN})
  wpipe_sysroot_dir(sysroot mine WPIPE_SYSROOT ${arg_BUILDER})
  if(mine)
    set(WPIPE_OWN_SYSROOT "${mine}" CACHE INTERNAL "The project's own ${arg_LIB} sysroot")
  elseif(sysroot STREQUAL "${WPIPE_OWN_SYSROOT}")
    set(mine "${sysroot}")
  endif()
  set(WPIPE_SYSROOT "${sysroot}" CACHE PATH "${arg_LIB} sysroot")
  list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WPIPE_SYSROOT ${arg_STATIC})

  if(mine AND NOT EXISTS "${mine}/.complete")
    message(STATUS "Making the ${arg_LIB} sysroot in ${mine}, once, with cmake/${arg_BUILDER}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E env "WPIPE_CPU_FLAGS=${WPIPE_CPU_FLAGS}"
                            sh "${wpipe_cmake_dir}/${arg_BUILDER}" "${mine}"
                    RESULT_VARIABLE rc)
    if(rc)
      wpipe_fatal("${arg_BUILDER} could not make ${mine}: see above")
    endif()
  endif()

  set(missing)
  set(WPIPE_LIBC_FILES)
  foreach(f ${arg_NEED} ${arg_LIBC_FILES})
    if(NOT EXISTS "${sysroot}/${f}")
      list(APPEND missing ${f})
    endif()
  endforeach()
  foreach(f ${arg_LIBC_FILES})
    list(APPEND WPIPE_LIBC_FILES "${sysroot}/${f}")
  endforeach()
  if(missing)
    list(JOIN missing ", " missing)
    wpipe_fatal("WPIPE_SYSROOT=${sysroot} is not a ${arg_LIB} sysroot "
      "for this build: it has no ${missing}")
  endif()
  # The sysroot goes into flag strings inside double quotes.
  if(sysroot MATCHES "[\"\\\\$`]")
    wpipe_fatal("WPIPE_SYSROOT may not contain \", \\, $ or `: ${sysroot}")
  endif()

  set(CMAKE_FIND_ROOT_PATH "${sysroot}")

  # The C library's headers and gcc's own, never the glibc or libstdc++
  # headers that the cross compiler would find first.  These go in the
  # _INIT flags, which CFLAGS/CXXFLAGS from the environment add to; a
  # CMAKE_<LANG>_FLAGS given on the command line replaces them and must
  # carry them itself.
  execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=include
                  OUTPUT_VARIABLE gccinc OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(inc "-nostdinc -isystem \"${sysroot}/usr/include\" -isystem \"${gccinc}\"")
  string(APPEND CMAKE_C_FLAGS_INIT " ${inc}")
  string(APPEND CMAKE_CXX_FLAGS_INIT " ${inc}")

  # -B takes crt1.o, crti.o and crtn.o, and -lc, from the sysroot ahead of
  # the cross compiler's glibc; libgcc is linked in, so nothing needs
  # libgcc_s.
  set(CMAKE_EXE_LINKER_FLAGS_INIT "\"-B${sysroot}/usr/lib/\" \"--sysroot=${sysroot}\" -static-libgcc -Wl,--gc-sections ${arg_LINK}")

  # The compiler checks must not link: a C++ test program would pull in the
  # cross compiler's libstdc++, which is built for glibc.
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

  set(CMAKE_CROSSCOMPILING_EMULATOR ${WPIPE_EMULATOR} -L "${sysroot}")
endmacro()
