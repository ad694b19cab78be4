# 32-bit, little-endian MIPS: the routers of the ramips family (MT7621 and
# its kin). Debian has its library packages, so the whole daemon and its
# tests build and run here.
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(hotspotd_triplet mipsel-linux-gnu)
set(hotspotd_qemu qemu-mipsel-static)
# The routers' C library has a 64-bit time_t and off_t on every CPU; glibc
# gives the same on request.
set(hotspotd_flags "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
