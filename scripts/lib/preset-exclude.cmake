# cmake -DPRESET=NAME -P scripts/lib/preset-exclude.cmake: prints the test
# preset NAME's exclude regex (filter.exclude.name in CMakePresets.json),
# nothing when it has none.  scripts/test adds to it: ctest's -E replaces a
# preset's exclude rather than adding to it.
get_filename_component(_root "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
file(READ "${_root}/CMakePresets.json" _json)
string(JSON _n LENGTH "${_json}" testPresets)
math(EXPR _last "${_n} - 1")
foreach(_i RANGE ${_last})
  string(JSON _name GET "${_json}" testPresets ${_i} name)
  if(_name STREQUAL PRESET)
    string(JSON _exclude ERROR_VARIABLE _none GET "${_json}" testPresets ${_i} filter exclude name)
    if(NOT _none)
      execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${_exclude}")
    endif()
  endif()
endforeach()
