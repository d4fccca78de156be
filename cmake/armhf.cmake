# Cross-building for 32-bit ARM (Debian's armhf) with Debian's cross compiler;
# the programs it builds, the tests included, run on this machine through
# qemu-arm. GoogleTest comes from scripts/armhf-gtest, built for armhf from the
# sources Debian ships.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

set(MAVO_ARMHF_SYSROOT /usr/arm-linux-gnueabihf)
set(MAVO_ARMHF_PREFIX /usr/local/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH ${MAVO_ARMHF_SYSROOT} ${MAVO_ARMHF_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# armhf's runtime libraries are installed multiarch (scripts/install-deps), so
# the emulator finds them where an armhf system keeps them and needs no -L.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
