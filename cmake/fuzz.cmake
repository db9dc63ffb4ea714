# Replay of the fuzz corpora: every committed corpus file and every past
# crash of tests/fuzz goes through its fuzz target once, as the test program
# test_fuzz of the normal test suite (and so under the sanitizers in a
# TAVORN_SANITIZE build). The fuzzing itself is scripts/fuzz.sh (make fuzz).
#
# Each target defines LLVMFuzzerTestOneInput; here each gets a name of its
# own (Replay_<file name>) so that all of them link into one program.
if(NOT TAVORN_TESTS)
  return()
endif()
find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB tavorn_fuzz_targets CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_*.cpp)
foreach(src IN LISTS tavorn_fuzz_targets)
  get_filename_component(name ${src} NAME_WE)
  set_source_files_properties(${src} PROPERTIES COMPILE_DEFINITIONS LLVMFuzzerTestOneInput=Replay_${name})
endforeach()
add_executable(test_fuzz ${CMAKE_SOURCE_DIR}/tests/fuzz/replay_test.cpp ${tavorn_fuzz_targets})
target_compile_options(test_fuzz PRIVATE -Wall -Wextra)
target_include_directories(test_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(test_fuzz PRIVATE TAVORN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(test_fuzz PRIVATE -Wl,--start-group ${TAVORN_LIBS} -Wl,--end-group GTest::gtest_main)
gtest_discover_tests(test_fuzz DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES TIMEOUT 600)
