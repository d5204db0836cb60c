# tav_add_program(name sources... [PLATFORM_ONLY] [RCDATA rcdata-targets...] [RC extra.rc...]):
# an executable of ours that links the engine (or, with PLATFORM_ONLY, just the runtime layer)
# and carries the given resources (RCDATA resources on Windows, compiled in on POSIX). The
# engine's message tables come with the engine itself.
#
# On Windows every program gets exactly one resource script, which includes all the others:
# the linker, when it merges several compiled resource objects, leaves the named entries in an
# order that the system's binary search does not expect, and such resources cannot be found.
function(tav_add_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "PLATFORM_ONLY" "" "RCDATA;RC")
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  if(arg_PLATFORM_ONLY)
    target_link_libraries(${name} PRIVATE tavplatform)
  else()
    target_link_libraries(${name} PRIVATE tavengine)
  endif()
  set(rcdata ${arg_RCDATA})
  if(WIN32 AND (rcdata OR arg_RC))
    set(content "")
    set(deps ${arg_RC})
    foreach(extra ${arg_RC})
      string(APPEND content "#include \"${extra}\"\n")
    endforeach()
    foreach(part ${rcdata})
      get_target_property(rc ${part} TAV_RC_FILE)
      get_target_property(files ${part} TAV_RC_DEPENDS)
      string(APPEND content "#include \"${rc}\"\n")
      list(APPEND deps ${rc} ${files})
      add_dependencies(${name} ${part})
    endforeach()
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_resources.rc)
    file(GENERATE OUTPUT ${script} CONTENT "${content}")
    target_sources(${name} PRIVATE ${script})
    set_source_files_properties(${script} PROPERTIES OBJECT_DEPENDS "${deps}")
  elseif(NOT WIN32)
    foreach(part ${rcdata})
      target_sources(${name} PRIVATE $<TARGET_OBJECTS:${part}>)
    endforeach()
  endif()
endfunction()

# tav_add_test_program(name sources... [RCDATA ...]): a GoogleTest runner registered with ctest.
function(tav_add_test_program name)
  tav_add_program(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "TAV_TESTDATA=${CMAKE_SOURCE_DIR}/tests/data")
endfunction()

# tav_add_rcdata(target NAME file [NAME file...]): raw-data resources of the given names for
# tav_add_program's RCDATA list: a resource script on Windows, compiled-in bytes on POSIX.
function(tav_add_rcdata target)
  if(WIN32)
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
    set(content "")
    set(files)
    while(ARGN)
      list(POP_FRONT ARGN name file)
      string(APPEND content "${name} RCDATA \"${file}\"\n")
      list(APPEND files ${file})
    endwhile()
    file(GENERATE OUTPUT ${rc} CONTENT "${content}")
    add_custom_target(${target} DEPENDS ${files})
    set_target_properties(${target} PROPERTIES TAV_RC_FILE ${rc} TAV_RC_DEPENDS "${files}")
  else()
    set(outputs)
    while(ARGN)
      list(POP_FRONT ARGN name file)
      set(cpp ${CMAKE_CURRENT_BINARY_DIR}/${target}_${name}.cpp)
      add_custom_command(OUTPUT ${cpp}
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/embed.py ${name} ${file} ${cpp}
        DEPENDS ${file} ${CMAKE_SOURCE_DIR}/tools/embed.py VERBATIM)
      list(APPEND outputs ${cpp})
    endwhile()
    add_library(${target} OBJECT ${outputs})
    target_link_libraries(${target} PRIVATE tavplatform)
  endif()
endfunction()

# tav_add_str0(output source): generates a STR0 message table from its readable source.
function(tav_add_str0 output source)
  add_custom_command(OUTPUT ${output}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/str0gen.py ${source} ${output}
    DEPENDS ${source} ${CMAKE_SOURCE_DIR}/tools/str0gen.py VERBATIM)
endfunction()

# tav_link_static_pie(target): on Linux, links the program as one self-contained static PIE,
# where the toolchain can (TAV_NO_STATIC_PIE: a toolchain that links every program statically
# in its own way). The sanitizers bring shared runtimes of their own, so their builds keep the
# usual link.
function(tav_link_static_pie target)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT TAV_SANITIZE AND NOT TAV_TSAN AND NOT TAV_FUZZ
     AND NOT TAV_NO_STATIC_PIE)
    include(CheckLinkerFlag)
    check_linker_flag(CXX -static-pie TAV_HAS_STATIC_PIE)
    if(TAV_HAS_STATIC_PIE)
      target_link_options(${target} PRIVATE -static-pie)
    endif()
  endif()
endfunction()
