# Big-endian, 64-bit.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(hotspotd_triplet s390x-linux-gnu)
set(hotspotd_qemu qemu-s390x-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
