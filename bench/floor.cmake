# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
# wpipe_floor(FILE TOOL): bench/floor.S, the system calls of TOOL's delivery
# with no C library, built into FILE (by the target NAME-build, NAME being
# FILE's name) with TOOL's FIFO path and stripped, for ARM EABI (the
# compiler and the CPU flags alone: no C library's link flags).  The bench
# measures the tool's floor; the tests check its calls against the tool's.
function(wpipe_floor out tool)
  get_filename_component(name "${out}" NAME)
  get_target_property(inc ${tool} INCLUDE_DIRECTORIES)
  separate_arguments(cpu UNIX_COMMAND "${WPIPE_CPU_FLAGS}")
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_C_COMPILER} ${cpu} -nostdlib -static -DWPIPE_FIFO_H -I${inc}
            -o ${out} ${PROJECT_SOURCE_DIR}/bench/floor.S
    COMMAND ${CMAKE_STRIP} ${out}
    DEPENDS ${PROJECT_SOURCE_DIR}/bench/floor.S ${inc}/wpipe_fifo.h
    VERBATIM)
  add_custom_target(${name}-build ALL DEPENDS ${out})
endfunction()
