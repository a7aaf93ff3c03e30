# Configures the fixture project once per place an option can be set, with
# an option only GCC accepts, which must stop the configuration and be named
# with its place; then with options that may stand.
#
#   cmake -DSORVIK_SOURCE_DIR=<tree> -DWORK_DIR=<scratch folder> -P PortableOptionsTest.cmake
set(fixture ${CMAKE_CURRENT_LIST_DIR}/fixture)
set(gccOnly -fvect-cost-model=dynamic)
set(failures)

# configure(<case> <option> <out status> <out output>)
function(configure case option status output)
  set(dir ${WORK_DIR}/${case})
  file(REMOVE_RECURSE ${dir})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -G Ninja -S ${fixture} -B ${dir} -DSORVIK_SOURCE_DIR=${SORVIK_SOURCE_DIR}
            -DCASE=${case} "-DOPTION=${option}"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE out
    ERROR_VARIABLE out)
  set(${status} ${result} PARENT_SCOPE)
  set(${output} "${out}" PARENT_SCOPE)
endfunction()

# Each place, and the words the message must give for it.
set(places
    "folder|folder \\."
    "folder-link|folder \\."
    "subfolder|sub.cpp in fixture_sub"
    "target|target fixture"
    "target-link|target fixture"
    "interface|target fixture_interface"
    "interface-link|target fixture_interface"
    "source|fixture.cpp in fixture"
    "source-flags|fixture.cpp in fixture")
foreach(entry ${places})
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 case)
  list(GET parts 1 where)
  configure(${case} ${gccOnly} status output)
  string(REGEX REPLACE "[ \n]+" " " flat "${output}")
  if(status EQUAL 0)
    list(APPEND failures "${case}: ${gccOnly} was let through")
  elseif(NOT flat MATCHES "${where}[^ ]*: ${gccOnly}")
    list(APPEND failures "${case}: the message does not name '${where}: ${gccOnly}':\n${output}")
  endif()
endforeach()

# Options that may stand: tied to a compiler, known to both, or passed to
# the linker.
set(allowed
    "source|$<$<CXX_COMPILER_ID:GNU>:${gccOnly}>"
    "folder|-ffp-contract=off"
    "target|-Wshadow"
    "folder-link|-Wl,--no-undefined"
    "interface-link|LINKER:--no-as-needed")
foreach(entry ${allowed})
  string(FIND "${entry}" "|" bar)
  string(SUBSTRING "${entry}" 0 ${bar} case)
  math(EXPR start "${bar} + 1")
  string(SUBSTRING "${entry}" ${start} -1 option)
  configure(${case} "${option}" status output)
  if(NOT status EQUAL 0)
    list(APPEND failures "${case}: ${option} was refused:\n${output}")
  endif()
endforeach()

# A compile option is not a link option's prefix.
configure(target "-Wl,--as-needed" status output)
if(status EQUAL 0)
  list(APPEND failures "target: -Wl,--as-needed passed as a compile option")
endif()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
