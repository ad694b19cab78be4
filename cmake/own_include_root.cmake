# hotspotd_own_include_root(TARGET FOLDER)
# A standalone library sees only its own folder. Its include root, in the
# build tree, holds one link, FOLDER -> src/FOLDER, so that "web/parse.h"
# resolves for the library and for everyone who links it, while
# "core/log.h" in one of its files fails to compile.
function(hotspotd_own_include_root target folder)
    set(root ${CMAKE_BINARY_DIR}/include-roots/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
    target_include_directories(${target} PUBLIC ${root})
endfunction()
