# Fails when a source includes a header of a layer it may not use.
#
#   cmake -DSOURCE_DIR=<tree> -DLAYER_FILE=<build>/hojinavi_layers.cmake [-DSTAMP=<file>] -P check_layers.cmake
#
# LAYER_FILE (written by core/CMakeLists.txt) names each layer's folder and its
# direct dependencies; a layer may include its own headers and those of every
# layer it depends on, directly or through others. Includes are the quoted
# ones that name a folder of the tree ("core/table/table.h", "kit/...").
cmake_minimum_required(VERSION 3.25)

# Includes allowed to point the wrong way, each with the reason it is still there
# (none today). Form: "<file>|<included folder>", e.g. "core/common/x.h|core/table".
set(KNOWN_EXCEPTIONS)

if(NOT SOURCE_DIR OR NOT LAYER_FILE)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=... -DLAYER_FILE=... -P check_layers.cmake")
endif()
set(LAYERS "")
include(${LAYER_FILE})

# The layers each layer may use (its dependencies, transitively).
foreach(layer ${LAYERS})
  set(allowed ${layer})
  set(todo ${LAYER_DEPENDS_${layer}})
  while(todo)
    list(POP_FRONT todo dep)
    if(NOT dep IN_LIST allowed)
      if(NOT DEFINED LAYER_FOLDER_${dep})
        message(FATAL_ERROR "layer ${layer} depends on an unknown layer ${dep}")
      endif()
      list(APPEND allowed ${dep})
      list(APPEND todo ${LAYER_DEPENDS_${dep}})
    endif()
  endwhile()
  set(ALLOWED_${layer} ${allowed})
endforeach()

# The layer that owns a path inside the tree ("" for none).
function(layer_of path out)
  set(found "")
  set(found_length 0)
  foreach(layer ${LAYERS})
    set(folder "${LAYER_FOLDER_${layer}}/")
    string(LENGTH "${folder}" length)
    string(SUBSTRING "${path}" 0 ${length} head)
    if(head STREQUAL folder AND length GREATER found_length)
      set(found ${layer})
      set(found_length ${length})
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

set(violations "")
foreach(layer ${LAYERS})
  file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
    ${SOURCE_DIR}/${LAYER_FOLDER_${layer}}/*.h ${SOURCE_DIR}/${LAYER_FOLDER_${layer}}/*.hpp
    ${SOURCE_DIR}/${LAYER_FOLDER_${layer}}/*.cpp ${SOURCE_DIR}/${LAYER_FOLDER_${layer}}/*.cc)
  foreach(source ${sources})
    layer_of(${source} owner)
    if(NOT owner STREQUAL layer)
      continue()  # a folder of a nested layer is checked as that layer
    endif()
    file(STRINGS ${SOURCE_DIR}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${lines})
      if(NOT line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
        continue()
      endif()
      set(included ${CMAKE_MATCH_1})
      layer_of(${included} target)
      if(target STREQUAL "" OR target IN_LIST ALLOWED_${layer})
        continue()
      endif()
      if("${source}|${LAYER_FOLDER_${target}}" IN_LIST KNOWN_EXCEPTIONS)
        continue()
      endif()
      list(JOIN ALLOWED_${layer} ", " allowed_text)
      list(APPEND violations "  ${source} includes \"${included}\": ${layer} may use only ${allowed_text}")
    endforeach()
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n" text)
  message(FATAL_ERROR "Includes that point to a layer above or beside their own:\n${text}\n"
                      "(the layers and their dependencies are declared in core/CMakeLists.txt)")
endif()
if(STAMP)
  file(WRITE ${STAMP} "ok\n")
endif()
