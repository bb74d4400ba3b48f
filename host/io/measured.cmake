# pairspec_measured: the reader of measured cw-EPR spectra (Bruker BES3T
# .DSC/.DTA/.XGF, Bruker ESP/WinEPR .par/.spc, and text or CSV).  Standard C++17 only, so the
# same sources serve the command line and a build for the browser.
# Included from host/CMakeLists.txt; paths are relative to this file.
add_library(pairspec_measured STATIC ${CMAKE_CURRENT_LIST_DIR}/measured_spectrum.cpp
            ${CMAKE_CURRENT_LIST_DIR}/bes3t_reader.cpp ${CMAKE_CURRENT_LIST_DIR}/esp_reader.cpp
            ${CMAKE_CURRENT_LIST_DIR}/text_reader.cpp)
target_include_directories(pairspec_measured PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_features(pairspec_measured PUBLIC cxx_std_17)
target_compile_options(pairspec_measured PRIVATE -Wall -Wextra)

if(SPINPAIR_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_executable(measured_spectrum_test ${CMAKE_CURRENT_LIST_DIR}/../tests/measured_spectrum_test.cpp)
  target_link_libraries(measured_spectrum_test PRIVATE pairspec_measured GTest::gtest_main)
  target_compile_options(measured_spectrum_test PRIVATE -Wall -Wextra)
  gtest_discover_tests(measured_spectrum_test DISCOVERY_MODE PRE_TEST)
endif()
