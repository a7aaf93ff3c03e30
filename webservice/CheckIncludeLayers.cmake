# Fails when an include in webservice/src points up a layer.
#
# The folders of src/ are layers (`layers` below, from the top). A file
# includes from its own folder or from a layer below its own, never from a
# layer above and never from another folder of its own level (the folders
# of one level are independent). Includes of other roots ("platform/...",
# "common/...", the exported headers) are not layers of this folder and are
# not checked. A path is resolved before its folder is read, so
# "../program/x.h" is an include of program however it is spelt.
#
# Usage: cmake -DSOURCE_DIR=<webservice/src> [-DSTAMP=<file>] -P CheckIncludeLayers.cmake
# One entry per level; the folders of a level separated by blanks.
set(layers "program" "pages" "streaming" "auth methods" "startup" "guards" "server api" "replies" "json" "text qxtool")

if(NOT DEFINED SOURCE_DIR)
  message(FATAL_ERROR "CheckIncludeLayers: SOURCE_DIR is not set")
endif()
cmake_path(NORMAL_PATH SOURCE_DIR)

set(rank 0)
set(order "")
foreach(level IN LISTS layers)
  separate_arguments(folders UNIX_COMMAND "${level}")
  foreach(folder IN LISTS folders)
    set(rank_${folder} ${rank})
  endforeach()
  list(JOIN folders ", " names)
  list(APPEND order "${names}")
  math(EXPR rank "${rank} + 1")
endforeach()
list(JOIN order " > " order)

# resolve_include(<from> <path> <out>): the folder of src/ that the include
# `path` of a file in folder `from` names, or "" when it names none. Dot
# segments are resolved before the folder is read, so "../program/x.h" and
# "json/../program/x.h" count as includes of program; a path that begins
# with "." or ".." starts from the including file's own folder, as the
# compiler reads it, any other from src/, the include root.
function(resolve_include from path out)
  if(path MATCHES "^\\.\\.?/")
    set(path "${SOURCE_DIR}/${from}/${path}")
  else()
    set(path "${SOURCE_DIR}/${path}")
  endif()
  cmake_path(NORMAL_PATH path)
  cmake_path(RELATIVE_PATH path BASE_DIRECTORY "${SOURCE_DIR}")
  set(folder "")
  if(path MATCHES "^([^/]+)/" AND NOT CMAKE_MATCH_1 STREQUAL "..")
    set(folder "${CMAKE_MATCH_1}")
  endif()
  set(${out} "${folder}" PARENT_SCOPE)
endfunction()

file(GLOB files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*/*.h ${SOURCE_DIR}/*/*.cpp)
list(SORT files)
set(faults "")
foreach(file IN LISTS files)
  string(REGEX REPLACE "/.*" "" from "${file}")
  if(NOT DEFINED rank_${from})
    string(APPEND faults "\n  ${file}: folder '${from}' has no layer (add it to CheckIncludeLayers.cmake)")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]*/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" path "${line}")
    resolve_include("${from}" "${path}" to)
    if(to STREQUAL "" OR to STREQUAL from OR NOT DEFINED rank_${to})
      continue()
    endif()
    if(NOT rank_${to} GREATER rank_${from})
      string(STRIP "${line}" line)
      string(APPEND faults "\n  ${file}: ${line} points from ${from} to ${to}, which is not below it")
    endif()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "Includes in webservice/src must point down a layer (${order}):${faults}")
endif()
if(DEFINED STAMP)
  file(TOUCH ${STAMP})
endif()
