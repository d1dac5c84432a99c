# ARMv5TE EABI with Debian's armel glibc, dynamically linked; CTest runs the
# binaries on an emulated ARM926.
include(${CMAKE_CURRENT_LIST_DIR}/arm-linux-gnueabi.cmake)

set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabi)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -cpu arm926 -L /usr/arm-linux-gnueabi)
