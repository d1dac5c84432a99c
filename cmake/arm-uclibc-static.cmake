# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
# ARMv5TE EABI statically linked against uClibc-ng; see arm-uclibc.cmake.
set(WPIPE_UCLIBC_STATIC ON)
include(${CMAKE_CURRENT_LIST_DIR}/arm-uclibc.cmake)
