# Project-wide compiler settings and helpers.

# KESTRUNE_SANITIZE: empty, "address,undefined" or "thread".
set(KESTRUNE_SANITIZE "" CACHE STRING "Sanitizers to build with (address,undefined or thread)")
if(KESTRUNE_SANITIZE)
  add_compile_options(-fsanitize=${KESTRUNE_SANITIZE} -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${KESTRUNE_SANITIZE})
  if(KESTRUNE_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
else()
  # The usual hardening of a distribution's build: read-only relocations
  # resolved at start-up, and the checked forms of the C library's string and
  # memory functions where the optimiser can see the sizes.
  add_link_options(-Wl,-z,relro -Wl,-z,now)
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
endif()

# What every target of the project's own has: the top of the tree as the
# include root ("convert/DecodeGraph.h", "platform/graph/Filter.h"), passed on
# to whoever links it, the headers generated at configure time
# ("res/Version.h"), and the warnings (not for third-party code).
function(kestrune_target target)
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/generated")
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(KESTRUNE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
option(KESTRUNE_WERROR "Treat warnings as errors" OFF)

find_package(PkgConfig REQUIRED)
