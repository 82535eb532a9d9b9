# omniidl-filter.py drops the warning -nc prints and nothing else: IDL errors
# with their file:line and omniidl's exit status still come through.
#   cmake -DPYTHON=... -DFILTER=... -DOMNIIDL=... -DSRC=<this folder> -DOUT=<dir> -P filter.cmake
file(MAKE_DIRECTORY ${OUT})

function(run_filter idl)
  execute_process(COMMAND ${PYTHON} ${FILTER} ${OMNIIDL} -bcxx ${ARGN} -C${OUT} ${SRC}/${idl}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(rc ${rc} PARENT_SCOPE)
  set(printed "${out}${err}" PARENT_SCOPE)
endfunction()

function(fail what)
  message(SEND_ERROR "${what}\n  exit status ${rc}, printed: [${printed}]")
endfunction()

# The file -nc is there for: accepted, and nothing printed.
run_filter(case_clash.idl -nc)
if(NOT rc EQUAL 0 OR NOT printed STREQUAL "")
  fail("case_clash.idl with -nc should pass silently")
endif()

# Without -nc the same file is an error, and the error is shown.
run_filter(case_clash.idl)
if(rc EQUAL 0 OR NOT printed MATCHES "case_clash.idl:3: Instance identifier 'expression' clashes")
  fail("case_clash.idl without -nc should fail with the clash at line 3")
endif()

# A syntax error under -nc: shown with its line, the status kept, the warning gone.
run_filter(broken.idl -nc)
if(rc EQUAL 0 OR NOT printed MATCHES "broken.idl:4: Syntax error")
  fail("broken.idl with -nc should fail with the syntax error at line 4")
endif()
if(printed MATCHES "Warning: -nc option")
  fail("the -nc warning should not be printed")
endif()
