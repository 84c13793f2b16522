# Compiler warnings, the shared precompiled header, and sanitizer presets.

# Most translation units spend most of their time in the same few headers (nlohmann/json above
# all). They are compiled once, in zelvora_pch, and every target reuses that precompiled header:
# the definitions and options that reach a header must be the same everywhere, so the qpdf
# switch is set for all targets alike.
set(ZELVORA_PCH_HEADERS <nlohmann/json.hpp> <algorithm> <chrono> <filesystem> <functional> <map>
  <memory> <mutex> <optional> <set> <string> <string_view> <vector>)

# Debug information as line tables (-g1): backtraces keep files and lines, and the build spends
# a third less time than with full debug information.
function(zelvora_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers
    -Winvalid-pch -g1)
  if(ZELVORA_PCH AND NOT target STREQUAL "zelvora_pch")
    target_precompile_headers(${target} REUSE_FROM zelvora_pch)
  endif()
endfunction()

# Test code only calls into the libraries: it is compiled without optimisation and debug
# information (less than half the time), with a precompiled header of its own that adds
# GoogleTest.
function(zelvora_test_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers
    -Winvalid-pch -O0 -g0)
  if(ZELVORA_PCH AND NOT target STREQUAL "zelvora_test_pch")
    target_precompile_headers(${target} REUSE_FROM zelvora_test_pch)
  endif()
endfunction()

# Source files are compiled a few to a translation unit: a file of this project spends more
# time on what every file repeats (the precompiled header, the JSON and library templates it
# instantiates) than on its own code. Anonymous-namespace helpers of files in one batch share a
# scope, so their names must differ.
option(ZELVORA_UNITY "Compile several source files as one translation unit" ON)
function(zelvora_unity target)
  if(ZELVORA_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 4)
  endif()
endfunction()

set(ZELVORA_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address,undefined")
if(ZELVORA_SANITIZE)
  add_compile_options(-fsanitize=${ZELVORA_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${ZELVORA_SANITIZE})
endif()

option(ZELVORA_PCH "Build with one precompiled header shared by all targets" ON)
add_compile_definitions(POINTERHOLDER_TRANSITION=4)
if(ZELVORA_PCH)
  add_library(zelvora_pch STATIC ${CMAKE_CURRENT_LIST_DIR}/pch.cpp)
  target_link_libraries(zelvora_pch PRIVATE nlohmann_json::nlohmann_json)
  target_precompile_headers(zelvora_pch PRIVATE ${ZELVORA_PCH_HEADERS})
  zelvora_defaults(zelvora_pch)
endif()


