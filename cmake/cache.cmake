# wpipe_cache_dir(VAR KIND): in VAR, the project's own cache directory for
# KIND (uclibc, musl or board): $XDG_CACHE_HOME/wpipe/NAME-KEY (or
# ~/.cache/...), where cache-key.sh names it after what goes into it: the
# packages installed now, and those pinned in cmake/pins.  Shared by the
# toolchain files and the device tests.
function(wpipe_cache_dir var kind)
  execute_process(COMMAND sh "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/cache-key.sh" -d ${kind}
                  OUTPUT_VARIABLE dir ERROR_VARIABLE err RESULT_VARIABLE rc
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc)
    message(FATAL_ERROR "cache-key.sh cannot name the ${kind} cache:\n${err}"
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
