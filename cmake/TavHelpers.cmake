# tav_add_program(name sources...): an executable of ours that links the engine and carries
# the engine's message tables (as RCDATA resources on Windows, compiled in on POSIX).
function(tav_add_program name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE tavengine)
  target_sources(${name} PRIVATE $<TARGET_OBJECTS:tavstrings>)
endfunction()

# tav_add_test_program(name sources...): a GoogleTest runner registered with ctest.
function(tav_add_test_program name)
  tav_add_program(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "TAV_TESTDATA=${CMAKE_SOURCE_DIR}/tests/data")
endfunction()

# tav_add_rcdata(target NAME file [NAME file...]): an object library that carries the files
# as raw-data resources of the given names: an .rc on Windows, compiled-in bytes on POSIX.
function(tav_add_rcdata target)
  set(outputs)
  if(WIN32)
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
    set(content "")
    set(deps)
    while(ARGN)
      list(POP_FRONT ARGN name file)
      string(APPEND content "${name} RCDATA \"${file}\"\n")
      list(APPEND deps ${file})
    endwhile()
    file(GENERATE OUTPUT ${rc} CONTENT "${content}")
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${deps}")
    list(APPEND outputs ${rc})
  else()
    while(ARGN)
      list(POP_FRONT ARGN name file)
      set(cpp ${CMAKE_CURRENT_BINARY_DIR}/${target}_${name}.cpp)
      add_custom_command(OUTPUT ${cpp}
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/embed.py ${name} ${file} ${cpp}
        DEPENDS ${file} ${CMAKE_SOURCE_DIR}/tools/embed.py VERBATIM)
      list(APPEND outputs ${cpp})
    endwhile()
  endif()
  add_library(${target} OBJECT ${outputs})
  target_link_libraries(${target} PRIVATE tavplatform)
endfunction()

# tav_add_str0(output source): generates a STR0 message table from its readable source.
function(tav_add_str0 output source)
  add_custom_command(OUTPUT ${output}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/str0gen.py ${source} ${output}
    DEPENDS ${source} ${CMAKE_SOURCE_DIR}/tools/str0gen.py VERBATIM)
endfunction()
