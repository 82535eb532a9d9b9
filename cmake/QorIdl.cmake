# Generation of C++ from IDL with omniidl's front end and our back end (idlc/).
#
# qor_idl_generate(<out_var> <idl_file>
#                  OUTPUT_DIR <dir> [INCLUDE_DIRS <dir>...] [UNITS_FILE <file>])
#   One IDL file -> <dir>/<base>.hh and <dir>/<base>.cc; appends both to <out_var>.
#   The pair is rebuilt when the IDL file, an IDL file it includes (through the
#   dependency file the back end writes) or the back end itself changes. IDL
#   errors fail the build with omniidl's file:line messages. Extra front-end
#   flags for one file come from its source property QOR_IDL_FLAGS.
#
# qor_idl_units(<out_var> UNITS_FILE <file> OUTPUT_DIR <dir> [INCLUDE_DIRS <dir>...])
#   Every IDL file listed in <file> (paths relative to the source tree, in load
#   order), plus <dir>/units.cc, the load object that registers the units in
#   that order. Listed files that do not exist yet are left out with a warning.

find_program(QOR_OMNIIDL omniidl REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
# omniidl runs through a filter that drops the warning -nc prints on every run;
# all its other output and its exit status pass through.
set(QOR_OMNIIDL_FILTER ${CMAKE_CURRENT_LIST_DIR}/omniidl-filter.py)
set(QOR_OMNIIDL_COMMAND ${Python3_EXECUTABLE} ${QOR_OMNIIDL_FILTER} ${QOR_OMNIIDL})

set(QOR_IDLC_DIR ${CMAKE_CURRENT_LIST_DIR}/../idlc)
get_filename_component(QOR_IDLC_DIR ${QOR_IDLC_DIR} ABSOLUTE)
file(GLOB QOR_IDLC_SOURCES CONFIGURE_DEPENDS ${QOR_IDLC_DIR}/*.py ${QOR_IDLC_DIR}/templates/*.j2)

function(qor_idl_generate out idl)
  cmake_parse_arguments(A "" "OUTPUT_DIR;UNITS_FILE" "INCLUDE_DIRS" ${ARGN})
  get_filename_component(idl ${idl} ABSOLUTE)
  get_filename_component(base ${idl} NAME_WE)
  get_filename_component(here ${idl} DIRECTORY)
  set(hh ${A_OUTPUT_DIR}/${base}.hh)
  set(cc ${A_OUTPUT_DIR}/${base}.cc)
  set(dep ${A_OUTPUT_DIR}/${base}.idl.d)
  set(cpp_args)
  set(be_args "o=${A_OUTPUT_DIR}" "dep=${dep}")
  set(dirs ${here} ${A_INCLUDE_DIRS})
  list(REMOVE_DUPLICATES dirs)
  foreach(d IN LISTS dirs)
    list(APPEND cpp_args -I${d})
    list(APPEND be_args "inc=${d}")
  endforeach()
  if(A_UNITS_FILE)
    list(APPEND be_args "units=${A_UNITS_FILE}" "root=${PROJECT_SOURCE_DIR}")
  endif()
  list(JOIN be_args "," be_joined)
  get_source_file_property(extra ${idl} QOR_IDL_FLAGS)
  if(NOT extra)
    set(extra)
  endif()
  add_custom_command(
    OUTPUT ${hh} ${cc}
    COMMAND ${QOR_OMNIIDL_COMMAND} -nf ${extra} -p ${QOR_IDLC_DIR} -b qorcxx ${cpp_args} -Wb${be_joined} ${idl}
    DEPENDS ${idl} ${QOR_IDLC_SOURCES} ${QOR_OMNIIDL_FILTER}
    DEPFILE ${dep}
    COMMENT "idlc ${base}.idl"
    VERBATIM)
  set(${out} ${${out}} ${hh} ${cc} PARENT_SCOPE)
endfunction()

function(qor_idl_units out)
  cmake_parse_arguments(A "" "UNITS_FILE;OUTPUT_DIR" "INCLUDE_DIRS" ${ARGN})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${A_UNITS_FILE})
  # A listed file that appears later must be picked up by the next build.
  file(GLOB present CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/core/*.idl ${PROJECT_SOURCE_DIR}/app/*.idl
       ${PROJECT_SOURCE_DIR}/admin/*.idl ${PROJECT_SOURCE_DIR}/files/*.idl)
  set(generated)
  set(names)
  if(EXISTS ${A_UNITS_FILE})
    file(STRINGS ${A_UNITS_FILE} lines)
  else()
    message(WARNING "${A_UNITS_FILE} does not exist yet: the library has no IDL units")
    set(lines)
  endif()
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    endif()
    set(idl ${PROJECT_SOURCE_DIR}/${line})
    if(NOT EXISTS ${idl})
      message(WARNING "${line} is listed in ${A_UNITS_FILE} but does not exist yet; its unit is left out")
      continue()
    endif()
    get_filename_component(base ${idl} NAME_WE)
    qor_idl_generate(generated ${idl} OUTPUT_DIR ${A_OUTPUT_DIR} INCLUDE_DIRS ${A_INCLUDE_DIRS}
                     UNITS_FILE ${A_UNITS_FILE})
    list(APPEND names ${base})
  endforeach()
  set(units_cc ${A_OUTPUT_DIR}/units.cc)
  add_custom_command(
    OUTPUT ${units_cc}
    COMMAND Python3::Interpreter ${QOR_IDLC_DIR}/qorunits.py -o ${units_cc} ${names}
    DEPENDS ${A_UNITS_FILE} ${QOR_IDLC_SOURCES}
    COMMENT "idlc units.cc"
    VERBATIM)
  set(${out} ${generated} ${units_cc} PARENT_SCOPE)
endfunction()
