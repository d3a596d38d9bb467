add_library(platform_pc STATIC framebuffer.cpp pc_devices.cpp)
target_include_directories(platform_pc PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(platform_pc PUBLIC platform_clock)
