add_library(platform_file STATIC syscalls.cpp shared_file.cpp)
target_include_directories(platform_file PUBLIC ${PROJECT_SOURCE_DIR})

# Fault injection for tests of anything built on the file layer.
add_library(platform_file_testing STATIC testing/fault_syscalls.cpp)
target_include_directories(platform_file_testing PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(platform_file_testing PUBLIC platform_file)

# The drive without locking, for tests (target nolock_mount).
add_subdirectory(${PROJECT_SOURCE_DIR}/tests/fuse ${CMAKE_BINARY_DIR}/tests/fuse)

add_executable(shared_file_tests tests/shared_file_test.cpp tests/fault_syscalls_test.cpp)
target_link_libraries(shared_file_tests PRIVATE platform_file_testing nolock_mount GTest::gtest_main)
gtest_discover_tests(shared_file_tests DISCOVERY_TIMEOUT 60)

# What an exchange through the layer costs (Google Benchmark).
find_package(benchmark QUIET)
if(benchmark_FOUND AND NOT SANITIZE)
  add_executable(shared_file_bench ${PROJECT_SOURCE_DIR}/bench/shared_file_bench.cpp)
  target_link_libraries(shared_file_bench PRIVATE platform_file benchmark::benchmark)
endif()
