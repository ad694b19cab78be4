# 32-bit, big-endian: the MIPS of most small routers. Debian has no library packages
# for it: only the protocol codecs build here (HOTSPOTD_CODECS_ONLY).
set(CMAKE_SYSTEM_PROCESSOR mips)
set(hotspotd_triplet mips-linux-gnu)
set(hotspotd_qemu qemu-mips-static)
# The routers' C library has a 64-bit time_t and off_t on every CPU; glibc
# gives the same on request.
set(hotspotd_flags "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
