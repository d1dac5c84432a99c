# What the project builds once and caches, shared by the toolchain files and
# the device tests: $XDG_CACHE_HOME/wpipe, or ~/.cache/wpipe when that is
# unset or empty (as in uclibc-sysroot.sh and board.sh, which build them).
if(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(wpipe_cache "$ENV{XDG_CACHE_HOME}/wpipe")
else()
  set(wpipe_cache "$ENV{HOME}/.cache/wpipe")
endif()

# wpipe_cache_dir(VAR KIND): in VAR, the project's own cache directory for
# KIND (sysroot, musl or board), which cache-key.sh names after what goes
# into it: the packages installed now, and those pinned in cmake/pins.
function(wpipe_cache_dir var kind)
  execute_process(COMMAND sh "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/cache-key.sh" ${kind}
                  OUTPUT_VARIABLE name ERROR_VARIABLE err RESULT_VARIABLE rc
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc)
    message(FATAL_ERROR "cache-key.sh cannot name the ${kind} cache:\n${err}"
      "(WPIPE_UCLIBC_SYSROOT, WPIPE_MUSL_SYSROOT or WPIPE_BOARD names one to use as it is)")
  endif()
  set(${var} "${wpipe_cache}/${name}" PARENT_SCOPE)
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
