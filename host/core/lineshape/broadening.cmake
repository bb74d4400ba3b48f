# Line broadening of binned stick spectra (pure computation: the standard
# library and header-only Eigen, so that it also builds for WebAssembly).
find_package(Eigen3 3.4 REQUIRED NO_MODULE)

add_library(pairspec_broadening STATIC ${CMAKE_CURRENT_LIST_DIR}/broadening.cpp)
target_include_directories(pairspec_broadening PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(pairspec_broadening PUBLIC Eigen3::Eigen)
target_compile_options(pairspec_broadening PRIVATE -Wall -Wextra)

if(SPINPAIR_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  # libcerf (Debian libcerf-dev): the Faddeeva function and the Voigt
  # profile, the tests' independent reference.
  find_path(CERF_INCLUDE_DIR cerf.h)
  find_library(CERF_LIBRARY cerf)
  if(NOT CERF_INCLUDE_DIR OR NOT CERF_LIBRARY)
    message(FATAL_ERROR "broadening_test needs libcerf (Debian: apt-get install libcerf-dev)")
  endif()
  add_executable(broadening_test ${CMAKE_CURRENT_LIST_DIR}/../../tests/broadening_test.cpp)
  target_include_directories(broadening_test PRIVATE ${CERF_INCLUDE_DIR})
  target_link_libraries(broadening_test PRIVATE pairspec_broadening ${CERF_LIBRARY} GTest::gtest_main)
  gtest_discover_tests(broadening_test DISCOVERY_MODE PRE_TEST)
endif()
