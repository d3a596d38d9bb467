# The arena's rules, main loop, screen composition and terminal console.
list(APPEND ARENA_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/rules.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/screen.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/cp437.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/key_parser.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/terminal_console.cpp)
file(GLOB _arena_game_tests CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/game_*.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/rules_*.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/screen_*.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/keys_*.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/term_*.cpp)
list(APPEND ARENA_TESTS ${_arena_game_tests})
