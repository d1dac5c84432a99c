# Debian's armel cross compiler (g++-arm-linux-gnueabi): ARMv5TE, ARM EABI,
# soft float.  Included by the arm-* toolchain files.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)

# The armel defaults, spelt out so that any other compiler builds for the
# same CPU: ARMv5TE in ARM state (the ARM926EJ-S), soft float.
set(CMAKE_C_FLAGS_INIT "-march=armv5te -marm -mfloat-abi=soft")
set(CMAKE_CXX_FLAGS_INIT "-march=armv5te -marm -mfloat-abi=soft")
# What the tests' binary check expects readelf -A to show as Tag_CPU_arch.
set(WPIPE_CPU_ARCH v5TE)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
