# The Windows build's tests: the portable code that has a Windows implementation (the HTTP client,
# files, the child process, the registry, the TCP probes, and the state and log files on top of
# them), built into one console program that scripts/test.sh runs under Wine. GoogleTest is
# compiled from Debian's source package, which scripts/build-windows.sh unpacks.
set(gtest ${ZARN_WIN_GTEST})
add_library(zarn_wine_gtest STATIC ${gtest}/googletest/src/gtest-all.cc ${gtest}/googlemock/src/gmock-all.cc
  ${gtest}/googletest/src/gtest_main.cc)
target_include_directories(zarn_wine_gtest SYSTEM PUBLIC ${gtest}/googletest/include ${gtest}/googlemock/include)
target_include_directories(zarn_wine_gtest PRIVATE ${gtest}/googletest ${gtest}/googlemock)
target_link_libraries(zarn_wine_gtest PUBLIC Threads::Threads)

add_executable(zarn_child_helper platform/child_helper.cpp)
target_link_options(zarn_child_helper PRIVATE -static)

add_executable(zarn_wine_tests
  support/environment.cpp support/loopback_server.cpp support/sandbox.cpp support/wait.cpp
  platform/child_process_test.cpp platform/command_line_test.cpp platform/files_test.cpp
  platform/http_client_test.cpp platform/proxy_environment_test.cpp platform/registry_win_test.cpp
  platform/tcp_probe_test.cpp
  state/applog_test.cpp state/store_test.cpp)
target_include_directories(zarn_wine_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(zarn_wine_tests PRIVATE zarn_lib zarn_wine_gtest)
target_link_options(zarn_wine_tests PRIVATE -static)
target_compile_definitions(zarn_wine_tests PRIVATE ZARN_CHILD_HELPER="$<TARGET_FILE_NAME:zarn_child_helper>")
add_dependencies(zarn_wine_tests zarn_child_helper)
