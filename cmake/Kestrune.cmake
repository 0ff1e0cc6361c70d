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

# Floors: which folders a folder's code may include. A folder sees its own
# floor and the floors below it, never one above: the build gives each target
# an include root that holds only those folders (links into the source tree,
# made at configure time), so an include that climbs a floor
# ("convert/..." from platform/) fails to compile. Rooms of one floor see
# each other only where the table says so.
#
#   folder          may include
set(KESTRUNE_FLOORS
  "platform         platform"
  "res              platform res"
  "settings         platform res settings"
  "convert/decode   platform res settings convert/decode"
  "convert/encode   platform res settings convert/encode"
  "convert/output   platform res settings convert/output"
  "convert/tags     platform res settings convert/tags"
  "convert/scan     platform res settings convert/scan"
  "convert/batch    platform res settings convert"
  "filelist         platform res settings convert filelist"
  "browser          platform res settings browser"
  "frame            platform res settings convert filelist browser frame"
  "app              platform res settings convert filelist browser frame app"
  "tools            platform res settings convert tools")

# The include root of the folder whose CMakeLists.txt is being read; empty
# for folders outside the table (tests/, bench/), which see the whole tree.
function(kestrune_floor_root out)
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  set(best "")
  set(seen "")
  foreach(row IN LISTS KESTRUNE_FLOORS)
    string(REGEX REPLACE " +" ";" row "${row}")
    list(POP_FRONT row floor)
    string(LENGTH "${floor}" length)
    string(LENGTH "${best}" best_length)
    if((folder STREQUAL floor OR folder MATCHES "^${floor}/") AND length GREATER best_length)
      set(best "${floor}")
      set(seen "${row}")
    endif()
  endforeach()
  if(best STREQUAL "")
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  # Named after what it holds, so that a change of the table makes a new
  # root rather than leaving an old link behind.
  string(REPLACE "/" "_" name "${best}")
  string(MD5 hash "${seen}")
  string(SUBSTRING "${hash}" 0 8 hash)
  set(root "${PROJECT_BINARY_DIR}/floors/${name}-${hash}")
  foreach(visible IN LISTS seen)
    if(NOT EXISTS "${root}/${visible}")
      get_filename_component(parent "${root}/${visible}" DIRECTORY)
      file(MAKE_DIRECTORY "${parent}")
      file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${visible}" "${root}/${visible}" SYMBOLIC)
    endif()
  endforeach()
  set(${out} "${root}" PARENT_SCOPE)
endfunction()

# What every target of the project's own has: the include root of its floor
# ("convert/batch/FileJob.h", "platform/graph/Filter.h"; the whole tree for
# tests and benchmarks), the headers generated at configure time
# ("res/Version.h") where res/ is seen, and the warnings (not for third-party
# code). The root is the target's own: a target that links another does not
# inherit a view above its floor.
function(kestrune_target target)
  kestrune_floor_root(root)
  if(root STREQUAL "")
    target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/generated")
  elseif(EXISTS "${root}/res")
    target_include_directories(${target} PRIVATE "${root}" "${PROJECT_BINARY_DIR}/generated")
  else()
    target_include_directories(${target} PRIVATE "${root}")
  endif()
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(KESTRUNE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
option(KESTRUNE_WERROR "Treat warnings as errors" OFF)

find_package(PkgConfig REQUIRED)
