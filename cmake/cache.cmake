# What the project builds once and caches, shared by the toolchain files and
# the device tests: $XDG_CACHE_HOME/wpipe, or ~/.cache/wpipe when that is
# unset or empty (as in uclibc-sysroot.sh and board.sh, which build them).
if(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(wpipe_cache "$ENV{XDG_CACHE_HOME}/wpipe")
else()
  set(wpipe_cache "$ENV{HOME}/.cache/wpipe")
endif()
# The number goes up with each change to the sysroot's configuration.
set(wpipe_own_sysroot "${wpipe_cache}/uclibc-ng-1.0.35-armv5te-2")
set(wpipe_own_board "${wpipe_cache}/board-linux-6.1-versatilepb")
