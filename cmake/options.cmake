# Compiler warnings and sanitizer presets.

function(zelvora_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
endfunction()

set(ZELVORA_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address,undefined")
if(ZELVORA_SANITIZE)
  add_compile_options(-fsanitize=${ZELVORA_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${ZELVORA_SANITIZE})
endif()
