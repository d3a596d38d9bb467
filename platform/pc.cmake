# The PC devices: the picture, the keyboard and mouse logic, and the two
# backends that stand in for the hardware (an SDL2 window and a scripted
# stand-in for tests).
add_library(platform_pc STATIC framebuffer.cpp pc_devices.cpp)
target_include_directories(platform_pc PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(platform_pc PUBLIC platform_clock)

pkg_check_modules(PC_PNG REQUIRED IMPORTED_TARGET libpng)
add_library(platform_headless STATIC headless_backend.cpp png_writer.cpp)
target_include_directories(platform_headless PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(platform_headless PUBLIC platform_pc PkgConfig::PC_PNG)

if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/sdl_backend.cpp)
  pkg_check_modules(PC_SDL2 REQUIRED IMPORTED_TARGET sdl2)
  add_library(platform_sdl STATIC sdl_backend.cpp)
  target_include_directories(platform_sdl PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(platform_sdl PUBLIC platform_pc PkgConfig::PC_SDL2)
endif()

# Tests of the devices.
add_executable(pc_device_tests tests/pc_framebuffer_test.cpp tests/pc_devices_test.cpp)
target_link_libraries(pc_device_tests PRIVATE platform_headless GTest::gtest_main)
gtest_discover_tests(pc_device_tests)

add_executable(pc_input_tests tests/pc_input_test.cpp)
target_link_libraries(pc_input_tests PRIVATE chess_display platform_headless platform_file GTest::gtest_main)
gtest_discover_tests(pc_input_tests)

if(TARGET platform_sdl)
  add_executable(pc_sdl_tests tests/pc_sdl_keys_test.cpp)
  target_link_libraries(pc_sdl_tests PRIVATE platform_sdl GTest::gtest_main)
  gtest_discover_tests(pc_sdl_tests)

  add_executable(pc_sdl_smoke_tests tests/pc_sdl_smoke_test.cpp)
  target_link_libraries(pc_sdl_smoke_tests PRIVATE platform_sdl PkgConfig::PC_PNG GTest::gtest_main)
  gtest_discover_tests(pc_sdl_smoke_tests PROPERTIES LABELS long)
endif()
