# The suite configured where GoogleTest is missing: the configuration must succeed, say that the
# tests are left out, and still build the four programs and make-sample-board (what
# tools/quickstart needs), with no test among its targets. Run by CTest as
#   cmake -DSOURCE=<tree> -DSCRATCH=<empty dir> -DGENERATOR=<generator> -DCXX=<compiler> -P <this>
file(REMOVE_RECURSE "${SCRATCH}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${SCRATCH}" -G "${GENERATOR}"
          "-DCMAKE_CXX_COMPILER=${CXX}" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring without GoogleTest failed:\n${out}\n${err}")
endif()
if(NOT err MATCHES "GoogleTest was not found: the programs and tools are built, the tests")
  message(FATAL_ERROR "no word that the tests are left out:\n${out}\n${err}")
endif()
execute_process(
  COMMAND "${CMAKE_COMMAND}" --build "${SCRATCH}" --target help
  RESULT_VARIABLE status OUTPUT_VARIABLE targets ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "listing the targets failed:\n${targets}\n${err}")
endif()
foreach(target ornival halmeck tesmik drosti make-sample-board)
  if(NOT targets MATCHES "(^|\n)(\\.\\.\\. )?${target}(:|\n)")
    message(FATAL_ERROR "no target ${target}:\n${targets}")
  endif()
endforeach()
if(targets MATCHES "_test:")
  message(FATAL_ERROR "a test among the targets:\n${targets}")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
