# Player file, start-up and the end routine of mirlanto.
list(APPEND ARENA_SOURCES player_file.cpp startup.cpp)
list(APPEND ARENA_LIBS platform_file)
list(APPEND ARENA_TESTS
  tests/file_player_file_test.cpp
  tests/file_claim_race_test.cpp
  tests/core_end_program_test.cpp
  tests/core_game_ends_test.cpp
  tests/startup_binary_test.cpp)
