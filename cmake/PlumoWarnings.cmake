# Warnings and sanitizers for our own targets only.
add_library(plumo_warnings INTERFACE)
target_compile_options(plumo_warnings INTERFACE -Wall -Wextra)

if(PLUMO_SANITIZE)
  add_compile_options(-fsanitize=${PLUMO_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${PLUMO_SANITIZE})
endif()
