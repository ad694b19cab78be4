# 32-bit, little-endian: ARMv7 with hardware floating point.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(hotspotd_triplet arm-linux-gnueabihf)
set(hotspotd_qemu qemu-arm-static)
# The routers' C library has a 64-bit time_t and off_t on every CPU; glibc
# gives the same on request. The notes on an ABI change of GCC 7 concern
# only code built by older compilers.
set(hotspotd_flags "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64 -Wno-psabi")
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
