# Shared part of the cross toolchains: Debian's cross compiler for
# hotspotd_triplet, the libraries of HOTSPOTD_SYSROOT (made by
# scripts/cross-sysroot; none for an architecture Debian has no packages
# of), and the tests run through qemu-user, as binfmt_misc is not
# registered on our machines.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${hotspotd_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${hotspotd_triplet}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${hotspotd_triplet})

# Toolchain files are read again for every try_compile project.
if(NOT HOTSPOTD_SYSROOT AND DEFINED ENV{HOTSPOTD_SYSROOT})
    set(HOTSPOTD_SYSROOT $ENV{HOTSPOTD_SYSROOT})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HOTSPOTD_SYSROOT)

# The compiler's own C and C++ libraries live in /usr/<triplet>.
set(CMAKE_FIND_ROOT_PATH /usr/${hotspotd_triplet})
set(hotspotd_runtime /usr/${hotspotd_triplet})
set(CMAKE_C_FLAGS_INIT "${hotspotd_flags}")
if(HOTSPOTD_SYSROOT)
    list(PREPEND CMAKE_FIND_ROOT_PATH ${HOTSPOTD_SYSROOT})
    set(hotspotd_runtime ${HOTSPOTD_SYSROOT})
    # Headers that differ by architecture (OpenSSL's configuration).
    string(APPEND CMAKE_C_FLAGS_INIT " -isystem ${HOTSPOTD_SYSROOT}/usr/include/${hotspotd_triplet}")
    # Libraries that the linked ones need in turn (libssl needs libcrypto).
    set(CMAKE_EXE_LINKER_FLAGS_INIT
        "-Wl,-rpath-link,${HOTSPOTD_SYSROOT}/usr/lib/${hotspotd_triplet}")
endif()
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${hotspotd_qemu} -L ${hotspotd_runtime})
