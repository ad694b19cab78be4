# Precompiled headers, for cheap builds (the cross builds): without
# optimisation most of a file's compile time goes into parsing the C++
# library and GoogleTest. One set for the libraries and programs, one with
# GoogleTest for the tests, each compiled once and reused by every target of
# its kind. A header that a file cannot take is read as text, so a mismatch
# costs time, never correctness.
set(hotspotd_common_headers
    <algorithm> <atomic> <chrono> <cstdint> <cstdio> <cstdlib> <cstring> <functional> <map>
    <memory> <mutex> <optional> <string> <string_view> <thread> <vector>)

function(hotspotd_targets_below dir out)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(subdir ${subdirs})
        hotspotd_targets_below(${subdir} below)
        list(APPEND targets ${below})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(hotspotd_precompile_headers)
    set(empty ${CMAKE_BINARY_DIR}/precompiled_headers.cpp)
    file(WRITE ${empty} "")
    add_library(common_headers OBJECT ${empty})
    target_precompile_headers(common_headers PRIVATE ${hotspotd_common_headers})
    if(TARGET GTest::gtest)
        add_library(test_headers OBJECT ${empty})
        target_link_libraries(test_headers PRIVATE GTest::gtest)
        target_precompile_headers(test_headers PRIVATE ${hotspotd_common_headers} <gtest/gtest.h>)
    endif()

    hotspotd_targets_below(${CMAKE_SOURCE_DIR} targets)
    foreach(target ${targets})
        get_target_property(type ${target} TYPE)
        get_target_property(source_dir ${target} SOURCE_DIR)
        string(FIND "${source_dir}/" "${CMAKE_SOURCE_DIR}/" at)
        if(target MATCHES "^(common|test)_headers$" OR NOT at EQUAL 0
           OR NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
            continue()
        endif()
        get_target_property(links ${target} LINK_LIBRARIES)
        if(TARGET test_headers AND links MATCHES "GTest::|test_support")
            target_precompile_headers(${target} REUSE_FROM test_headers)
        else()
            target_precompile_headers(${target} REUSE_FROM common_headers)
        endif()
    endforeach()
endfunction()
