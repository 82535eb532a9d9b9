# omniORB servants of our IDL files, for the interop tests and the demo server.
# omniORB's generated headers carry the same names as ours (VELMOApplicationORB.hh,
# namespace CORBA), so nothing built here may ever meet qorbind in one program.
#
# qor_omni_idl_library(<target> UNITS_FILE <file> OUTPUT_DIR <dir> [INCLUDE_DIRS <dir>...])
#   A static library of omniidl's C++ (-bcxx) for every IDL file listed in <file>,
#   generated into <dir> (the library's public include directory), linked with
#   omniORB. Defined once; later calls with the same target do nothing.
#
# qor_omni_executable(<target> <source>...)
#   A program linked with omniORB and <target>'s stubs (qor_omni_idl). It is built
#   without sanitizers: omniORB itself is not instrumented.
include_guard(GLOBAL)

find_package(PkgConfig REQUIRED)
# GLOBAL: the stubs library is linked from tests/ and examples/ alike.
pkg_check_modules(QOR_OMNIORB REQUIRED IMPORTED_TARGET GLOBAL omniORB4 omniDynamic4 omnithread4)
find_program(QOR_OMNIIDL omniidl REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
# omniidl runs through a filter that drops the warning -nc prints on every run
# (as in QorIdl.cmake).
set(QOR_OMNIIDL_FILTER ${CMAKE_CURRENT_LIST_DIR}/omniidl-filter.py)
set(QOR_OMNIIDL_COMMAND ${Python3_EXECUTABLE} ${QOR_OMNIIDL_FILTER} ${QOR_OMNIIDL})

# Drops the sanitizer flags a target inherited from the top directory.
function(qor_omni_unsanitize target)
  foreach(prop COMPILE_OPTIONS LINK_OPTIONS)
    get_target_property(opts ${target} ${prop})
    if(opts)
      list(FILTER opts EXCLUDE REGEX "sanitize")
      set_target_properties(${target} PROPERTIES ${prop} "${opts}")
    endif()
  endforeach()
endfunction()

function(qor_omni_idl_library target)
  if(TARGET ${target})
    return()
  endif()
  cmake_parse_arguments(A "" "UNITS_FILE;OUTPUT_DIR" "INCLUDE_DIRS" ${ARGN})
  file(STRINGS ${A_UNITS_FILE} lines)
  file(GLOB all_idl CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/core/*.idl ${PROJECT_SOURCE_DIR}/app/*.idl
       ${PROJECT_SOURCE_DIR}/admin/*.idl ${PROJECT_SOURCE_DIR}/files/*.idl)
  set(cpp_args)
  foreach(d IN LISTS A_INCLUDE_DIRS)
    list(APPEND cpp_args -I${d})
  endforeach()
  file(MAKE_DIRECTORY ${A_OUTPUT_DIR})
  set(sources)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR NOT EXISTS ${PROJECT_SOURCE_DIR}/${line})
      continue()
    endif()
    set(idl ${PROJECT_SOURCE_DIR}/${line})
    get_filename_component(base ${idl} NAME_WE)
    # Per-file front-end flags (-nc) are set where our own back end runs them.
    get_source_file_property(extra ${idl} DIRECTORY ${PROJECT_SOURCE_DIR}/core QOR_IDL_FLAGS)
    if(NOT extra)
      set(extra)
    endif()
    # omniidl writes no dependency file: any IDL change regenerates every stub (cheap).
    add_custom_command(
      OUTPUT ${A_OUTPUT_DIR}/${base}.hh ${A_OUTPUT_DIR}/${base}SK.cc
      COMMAND ${QOR_OMNIIDL_COMMAND} -bcxx -nf ${extra} ${cpp_args} -C${A_OUTPUT_DIR} ${idl}
      DEPENDS ${all_idl} ${QOR_OMNIIDL_FILTER}
      COMMENT "omniidl -bcxx ${base}.idl"
      VERBATIM)
    list(APPEND sources ${A_OUTPUT_DIR}/${base}SK.cc)
  endforeach()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} SYSTEM PUBLIC ${A_OUTPUT_DIR})
  target_link_libraries(${target} PUBLIC PkgConfig::QOR_OMNIORB Threads::Threads)
  # omniidl's dispatchers leave a parameter unused.
  target_compile_options(${target} PRIVATE -Wno-unused-parameter)
  qor_omni_unsanitize(${target})
endfunction()

function(qor_omni_executable target)
  add_executable(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE qor_omni_idl)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})  # tests/support/omni_server.h
  qor_omni_unsanitize(${target})
endfunction()

find_package(Threads REQUIRED)
get_target_property(threads_global Threads::Threads IMPORTED_GLOBAL)
if(NOT threads_global)
  set_property(TARGET Threads::Threads PROPERTY IMPORTED_GLOBAL TRUE)
endif()
# The one library of omniORB stubs, shared by tests/ and examples/.
qor_omni_idl_library(qor_omni_idl UNITS_FILE ${PROJECT_SOURCE_DIR}/idl-units.txt
                     OUTPUT_DIR ${PROJECT_BINARY_DIR}/omniidl
                     INCLUDE_DIRS ${PROJECT_SOURCE_DIR}/core ${PROJECT_SOURCE_DIR}/app
                                  ${PROJECT_SOURCE_DIR}/admin ${PROJECT_SOURCE_DIR}/files)
