add_library(platform_file STATIC syscalls.cpp shared_file.cpp)
target_include_directories(platform_file PUBLIC ${PROJECT_SOURCE_DIR})
