# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
# wpipe_fatal(TEXT...): stop the configure with TEXT.  Stopped in a
# toolchain file, CMake has not yet looked for the build program, and would
# report that missing as well; it looks for it here first, as it would, so
# that TEXT is the one error.
macro(wpipe_fatal)
  if(NOT CMAKE_MAKE_PROGRAM AND CMAKE_GENERATOR MATCHES "Ninja")
    find_program(CMAKE_MAKE_PROGRAM NAMES ninja-build ninja samu)
  elseif(NOT CMAKE_MAKE_PROGRAM AND CMAKE_GENERATOR MATCHES "Makefiles")
    find_program(CMAKE_MAKE_PROGRAM NAMES gmake make smake)
  endif()
  message(FATAL_ERROR ${ARGN})
endmacro()

# wpipe_cache_dir(VAR KIND): in VAR, the project's own cache directory for
# KIND (uclibc, musl or board): $XDG_CACHE_HOME/wpipe/NAME-KEY (or
# ~/.cache/...), where cache-key.sh names it after what goes into it: the
# packages installed now, those pinned in cmake/pins, and the toolchain
# file's CPU flags, handed over in the environment as WPIPE_CPU_FLAGS (as
# they are to the builders).  Shared by the toolchain files and the device
# tests.
function(wpipe_cache_dir var kind)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "WPIPE_CPU_FLAGS=${WPIPE_CPU_FLAGS}"
                          sh "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/cache-key.sh" -d ${kind}
                  OUTPUT_VARIABLE dir ERROR_VARIABLE err RESULT_VARIABLE rc
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc)
    wpipe_fatal("cache-key.sh cannot name the ${kind} cache:\n${err}"
      "(WPIPE_UCLIBC_SYSROOT, WPIPE_MUSL_SYSROOT or WPIPE_BOARD names one to use as it is)")
  endif()
  set(${var} "${dir}" PARENT_SCOPE)
endfunction()

# wpipe_sysroot_dir(VAR OWN NAME KIND): in VAR, the sysroot that NAME (a
# cache or environment variable) names, to use as it is; without one, the
# project's own cache directory for KIND, which is then in OWN too (else
# OWN is empty).
function(wpipe_sysroot_dir var own name kind)
  set(dir "${${name}}")
  if(dir STREQUAL "")
    set(dir "$ENV{${name}}")
  endif()
  set(mine "")
  if(dir STREQUAL "")
    wpipe_cache_dir(dir ${kind})
    set(mine "${dir}")
  endif()
  set(${var} "${dir}" PARENT_SCOPE)
  set(${own} "${mine}" PARENT_SCOPE)
endfunction()
