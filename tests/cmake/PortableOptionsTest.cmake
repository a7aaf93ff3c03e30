# Configures the fixture project with an option the check does not know in
# every place it looks, which must stop the configuration with each option
# named where it was set; then with options that may stand.
#
#   cmake -DSORVIK_SOURCE_DIR=<tree> -DWORK_DIR=<scratch folder> -P PortableOptionsTest.cmake
set(failures)

# configure(<case> <out status> <out output>)
function(configure case status output)
  set(dir ${WORK_DIR}/${case})
  file(REMOVE_RECURSE ${dir})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -G Ninja -S ${CMAKE_CURRENT_LIST_DIR}/fixture -B ${dir}
            -DSORVIK_SOURCE_DIR=${SORVIK_SOURCE_DIR} -DCASE=${case}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE out
    ERROR_VARIABLE out)
  set(${status} ${result} PARENT_SCOPE)
  set(${output} "${out}" PARENT_SCOPE)
endfunction()

configure(refused status output)
if(status EQUAL 0)
  list(APPEND failures "options in every place were let through")
endif()
# The message lists one option a line, each where it was set, and nothing
# inherited again where it was inherited.
string(REGEX MATCHALL "\n    [^\n]+" lines "${output}")
list(TRANSFORM lines STRIP)
list(SORT lines)
set(expected
    "fixture.cpp in fixture: -fvect-cost-model=dynamic"
    "flags.cpp in fixture: -fonly-one-flags"
    "folder .: -fonly-one-folder"
    "folder .: -fonly-one-folder-link"
    "sub/sub.cpp in fixture_sub: -fonly-one-subfolder"
    "target fixture: -Wl,--as-needed"
    "target fixture: -fonly-one-target"
    "target fixture: -fonly-one-target-link"
    "target fixture_interface: -fonly-one-interface"
    "target fixture_interface: -fonly-one-interface-link")
if(NOT lines STREQUAL expected)
  list(JOIN lines "\n  " got)
  list(APPEND failures "named:\n  ${got}")
endif()

configure(allowed status output)
if(NOT status EQUAL 0)
  list(APPEND failures "options that may stand were refused:\n${output}")
endif()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}\nThe refused configuration said:\n${output}")
endif()
