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

# wpipe_cache_dir(VAR BUILDER): in VAR, the project's own cache directory
# that BUILDER (a script, its path absolute or relative to cmake/) builds,
# as it prints it with -d: each builder names its own, after what goes into
# it (cmake/cache-key.sh).  The toolchain file's CPU flags are handed over
# in the environment as WPIPE_CPU_FLAGS, as they are to the builders.
# Shared by the toolchain files and the board.
function(wpipe_cache_dir var builder)
  get_filename_component(builder "${builder}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_FUNCTION_LIST_DIR}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "WPIPE_CPU_FLAGS=${WPIPE_CPU_FLAGS}"
                          sh "${builder}" -d
                  OUTPUT_VARIABLE dir ERROR_VARIABLE err RESULT_VARIABLE rc
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc OR dir STREQUAL "")
    wpipe_fatal("${builder} -d names no cache directory:\n${err}"
      "(WPIPE_SYSROOT or WPIPE_BOARD names one to use as it is)")
  endif()
  set(${var} "${dir}" PARENT_SCOPE)
endfunction()

# wpipe_sysroot_dir(VAR OWN NAME BUILDER): in VAR, the sysroot that NAME (a
# cache or environment variable) names, to use as it is; without one, the
# project's own, BUILDER's cache directory, which is then in OWN too (else
# OWN is empty).
function(wpipe_sysroot_dir var own name builder)
  set(dir "${${name}}")
  if(dir STREQUAL "")
    set(dir "$ENV{${name}}")
  endif()
  set(mine "")
  if(dir STREQUAL "")
    wpipe_cache_dir(dir ${builder})
    set(mine "${dir}")
  endif()
  set(${var} "${dir}" PARENT_SCOPE)
  set(${own} "${mine}" PARENT_SCOPE)
endfunction()
