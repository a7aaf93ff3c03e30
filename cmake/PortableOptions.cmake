# The tree is built with two compilers: GCC (the normal and the sanitizer
# trees, which CI builds and tests) and clang (the fuzz build of
# scripts/fuzz.sh, which CI does not run). An option one of them rejects
# breaks the other's build unnoticed, so every option the tree sets, on a
# directory, a target or a source file, for compiling or for linking, must
# be one both are known to accept, or sit in a generator expression that
# names its compiler:
#
#   $<$<CXX_COMPILER_ID:GNU>:-fvect-cost-model=dynamic>
#
# Otherwise configuring stops and names the option and where it was set.
# When the other compiler is installed, the list below is tried on it too.
#
# Include once from the top directory; the check runs when that directory
# has been read, so it sees everything the tree sets.

# Options GCC 12 and clang 14 both accept.
set(SORVIK_PORTABLE_OPTIONS
    -Wall
    -Wextra
    -Wshadow
    -Werror
    -Wno-error
    -ffp-contract=off
    -fno-fast-math
    -fno-omit-frame-pointer
    -fsanitize=address,undefined,float-cast-overflow
    -fno-sanitize-recover=undefined,float-cast-overflow)
# Link options passed through to the linker, whatever the compiler.
set(SORVIK_PORTABLE_LINK_PREFIXES "-Wl," "LINKER:")

# sorvik_portable_option_fault(<option> <is link option> <out>): sets out to
# TRUE when the option is neither portable nor tied to a compiler.
function(sorvik_portable_option_fault option link out)
  set(fault TRUE)
  if(option MATCHES "COMPILER_ID:" OR option IN_LIST SORVIK_PORTABLE_OPTIONS)
    set(fault FALSE)
  elseif(link)
    foreach(prefix ${SORVIK_PORTABLE_LINK_PREFIXES})
      string(FIND "${option}" "${prefix}" at)
      if(at EQUAL 0)
        set(fault FALSE)
      endif()
    endforeach()
  endif()
  set(${out} ${fault} PARENT_SCOPE)
endfunction()

# Appends "<where>: <option>" to the list named by faults for every option
# of `options` that is neither portable nor tied to a compiler.
macro(_sorvik_portable_check_list where options link)
  foreach(option IN LISTS ${options})
    sorvik_portable_option_fault("${option}" ${link} fault)
    if(fault)
      list(APPEND faults "${where}: ${option}")
    endif()
  endforeach()
endmacro()

# Checks a target's options and its sources' options; reads its folder's
# options (folder_COMPILE, folder_LINK) and appends to faults.
function(_sorvik_portable_check_target target)
  foreach(property COMPILE_OPTIONS INTERFACE_COMPILE_OPTIONS LINK_OPTIONS INTERFACE_LINK_OPTIONS)
    set(link FALSE)
    if(property MATCHES "LINK")
      set(link TRUE)
    endif()
    get_property(options TARGET ${target} PROPERTY ${property})
    # A target starts with its folder's options, named with the folder.
    if(property MATCHES "^(COMPILE|LINK)_OPTIONS$")
      set(inherited ${folder_${CMAKE_MATCH_1}})
      if(options AND inherited)
        list(REMOVE_ITEM options ${inherited})
      endif()
    endif()
    _sorvik_portable_check_list("target ${target}" options ${link})
  endforeach()
  get_property(sources TARGET ${target} PROPERTY SOURCES)
  get_property(targetDir TARGET ${target} PROPERTY SOURCE_DIR)
  foreach(source ${sources})
    if(source MATCHES "^\\$<")
      continue()
    endif()
    if(NOT IS_ABSOLUTE "${source}")
      set(source "${targetDir}/${source}")
    endif()
    file(RELATIVE_PATH shown ${CMAKE_SOURCE_DIR} "${source}")
    get_source_file_property(options "${source}" TARGET_DIRECTORY ${target} COMPILE_OPTIONS)
    get_source_file_property(flags "${source}" TARGET_DIRECTORY ${target} COMPILE_FLAGS)
    if(NOT options)
      set(options)
    endif()
    if(flags)
      separate_arguments(flags UNIX_COMMAND "${flags}")
      list(APPEND options ${flags})
    endif()
    _sorvik_portable_check_list("${shown} in ${target}" options FALSE)
  endforeach()
  set(faults ${faults} PARENT_SCOPE)
endfunction()

# Checks a folder, its targets and the folders below it; sets child_faults
# in the caller.
function(_sorvik_portable_check_directory dir)
  set(faults)
  file(RELATIVE_PATH shownDir ${CMAKE_SOURCE_DIR} ${dir})
  if(shownDir STREQUAL "")
    set(shownDir ".")
  endif()
  foreach(kind COMPILE LINK)
    set(link FALSE)
    if(kind STREQUAL "LINK")
      set(link TRUE)
    endif()
    # A folder inherits its parent's options; each is named where it was set.
    get_property(options DIRECTORY ${dir} PROPERTY ${kind}_OPTIONS)
    set(own ${options})
    if(own AND _sorvik_inherited_${kind})
      list(REMOVE_ITEM own ${_sorvik_inherited_${kind}})
    endif()
    set(_sorvik_inherited_${kind} ${options})
    set(folder_${kind} ${options})
    _sorvik_portable_check_list("folder ${shownDir}" own ${link})
  endforeach()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    _sorvik_portable_check_target(${target})
  endforeach()
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child ${children})
    _sorvik_portable_check_directory(${child})
    list(APPEND faults ${child_faults})
  endforeach()
  set(child_faults ${faults} PARENT_SCOPE)
endfunction()

# Compiles an empty file with the other compiler and every portable option.
function(_sorvik_portable_try_other_compiler)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    find_program(SORVIK_OTHER_CXX NAMES clang++-14 clang++)
  elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    find_program(SORVIK_OTHER_CXX NAMES g++-12 g++)
  endif()
  if(NOT SORVIK_OTHER_CXX)
    return()
  endif()
  set(tried "${SORVIK_OTHER_CXX} ${SORVIK_PORTABLE_OPTIONS}")
  if(SORVIK_PORTABLE_OPTIONS_TRIED STREQUAL tried)
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/CMakeFiles/portable-options.cpp)
  file(WRITE ${source} "int main() { return 0; }\n")
  execute_process(
    COMMAND ${SORVIK_OTHER_CXX} ${SORVIK_PORTABLE_OPTIONS} -c ${source} -o ${source}.o
    RESULT_VARIABLE status
    ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${SORVIK_OTHER_CXX} rejects an option of SORVIK_PORTABLE_OPTIONS:\n${errors}")
  endif()
  set(SORVIK_PORTABLE_OPTIONS_TRIED "${tried}" CACHE INTERNAL "")
endfunction()

function(sorvik_check_portable_options)
  # The fuzz build is clang's alone and adds libFuzzer's own options.
  if(SORVIK_FUZZ)
    return()
  endif()
  _sorvik_portable_check_directory(${CMAKE_SOURCE_DIR})
  if(child_faults)
    list(JOIN child_faults "\n  " text)
    message(FATAL_ERROR
            "Options not known to suit both GCC and clang:\n  ${text}\n"
            "Tie each to its compiler ($<$<CXX_COMPILER_ID:GNU>:...>), or, once both accept it, "
            "add it to SORVIK_PORTABLE_OPTIONS in cmake/PortableOptions.cmake.")
  endif()
  _sorvik_portable_try_other_compiler()
endfunction()

cmake_language(DEFER CALL sorvik_check_portable_options)
