# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
# ARMv5TE EABI statically linked against musl; see arm-musl.cmake.
set(WPIPE_MUSL_STATIC ON)
include(${CMAKE_CURRENT_LIST_DIR}/arm-musl.cmake)
