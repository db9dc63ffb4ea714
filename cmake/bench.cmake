# Peers of the kernel benchmark, found when installed (Debian packages
# libhmsbeagle-dev and libpll-dev) and linked into tavorn_bench only; the
# program itself never uses them. Without them the benchmark prints "not
# available" rows. Works wherever it is included: the set-up runs once the
# whole project has been read.
function(tavorn_bench_peers)
  if(NOT TARGET tavorn_bench)
    return()
  endif()
  find_path(TAVORN_BEAGLE_INCLUDE libhmsbeagle/beagle.h PATH_SUFFIXES libhmsbeagle-1)
  find_library(TAVORN_BEAGLE_LIB hmsbeagle)
  if(TAVORN_BEAGLE_INCLUDE AND TAVORN_BEAGLE_LIB)
    target_include_directories(tavorn_bench SYSTEM PRIVATE ${TAVORN_BEAGLE_INCLUDE})
    target_link_libraries(tavorn_bench PRIVATE ${TAVORN_BEAGLE_LIB})
    target_compile_definitions(tavorn_bench PRIVATE TAVORN_HAVE_BEAGLE=1)
  endif()
  find_path(TAVORN_PLL_INCLUDE libpll/pll.h)
  find_library(TAVORN_PLL_LIB pll)
  if(TAVORN_PLL_INCLUDE AND TAVORN_PLL_LIB)
    target_include_directories(tavorn_bench SYSTEM PRIVATE ${TAVORN_PLL_INCLUDE})
    target_link_libraries(tavorn_bench PRIVATE ${TAVORN_PLL_LIB})
    target_compile_definitions(tavorn_bench PRIVATE TAVORN_HAVE_PLL=1)
  endif()
  target_include_directories(tavorn_bench PRIVATE ${CMAKE_SOURCE_DIR}/src)
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tavorn_bench_peers)
