# Generates golden.idl into OUT; with EXPECTED, compares the pair with the
# committed one and fails on any difference (showing it).
#   cmake -DOMNIIDL=... -DIDLC_DIR=... -DIDL=... -DINCLUDE_DIR=... -DOUT=... [-DEXPECTED=...] -P golden.cmake
file(MAKE_DIRECTORY ${OUT})
execute_process(
  COMMAND ${OMNIIDL} -nf -p ${IDLC_DIR} -b qorcxx -I${INCLUDE_DIR} -Wbo=${OUT},inc=${INCLUDE_DIR} ${IDL}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "omniidl failed on ${IDL}")
endif()
if(NOT DEFINED EXPECTED)
  message(STATUS "golden files written to ${OUT}")
  return()
endif()
set(failed FALSE)
foreach(f golden.hh golden.cc)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${EXPECTED}/${f} ${OUT}/${f} RESULT_VARIABLE diff)
  if(NOT diff EQUAL 0)
    set(failed TRUE)
    execute_process(COMMAND diff -u ${EXPECTED}/${f} ${OUT}/${f})
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "generated code differs from tests/golden/expected (refresh: target qor-golden-refresh)")
endif()
