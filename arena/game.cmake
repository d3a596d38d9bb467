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

# End to end in real terminals (tmux); slow, so labelled long.
find_program(ARENA_TMUX tmux)
find_program(ARENA_PYTHON3 python3)
if(ARENA_TMUX AND ARENA_PYTHON3)
  add_test(NAME arena_e2e_tmux
           COMMAND ${ARENA_PYTHON3} ${PROJECT_SOURCE_DIR}/tests/arena_e2e/arena_e2e.py $<TARGET_FILE:mirlanto>)
  set_tests_properties(arena_e2e_tmux PROPERTIES LABELS e2e TIMEOUT 300)
endif()
