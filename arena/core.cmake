# Player file, start-up and the end routine of mirlanto.
list(APPEND ARENA_SOURCES player_file.cpp startup.cpp)
list(APPEND ARENA_LIBS platform_file)
list(APPEND ARENA_TESTS
  tests/file_player_file_test.cpp
  tests/file_claim_race_test.cpp
  tests/core_end_program_test.cpp
  tests/core_game_ends_test.cpp
  tests/startup_binary_test.cpp)

# The player file on a drive without locks (the FUSE fixture): its own test
# program, so that the game itself never links the fixture.
if(TARGET nolock_mount)
  add_executable(arena_nolock_tests tests/file_nolock_drive_test.cpp)
  target_link_libraries(arena_nolock_tests PRIVATE arena_lib nolock_mount GTest::gtest_main)
  gtest_discover_tests(arena_nolock_tests DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "MIRLANTO_BIN=$<TARGET_FILE:mirlanto>")
endif()

# One tick's player-file work at 1, 64 and 1000 blocks (run by `make bench`).
find_package(benchmark QUIET)
if(benchmark_FOUND AND NOT SANITIZE)
  add_executable(arena_file_bench ${PROJECT_SOURCE_DIR}/bench/arena_file_bench.cpp)
  target_link_libraries(arena_file_bench PRIVATE arena_lib benchmark::benchmark)
endif()
