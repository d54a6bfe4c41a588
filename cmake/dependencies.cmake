# Third-party libraries, all from Debian's packages. The Windows cross build sees only the
# header-only libraries that scripts/build-windows.sh lays into its own include folder.
add_library(zarn_deps INTERFACE)
add_library(zarn::deps ALIAS zarn_deps)

find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
target_link_libraries(zarn_deps INTERFACE Threads::Threads ZLIB::ZLIB)

if(WIN32)
  set(ZARN_WIN_INCLUDE "" CACHE PATH "Header-only libraries for the Windows build")
  target_include_directories(zarn_deps SYSTEM INTERFACE ${ZARN_WIN_INCLUDE})
  target_link_libraries(zarn_deps INTERFACE ws2_32 winhttp bcrypt)
else()
  find_package(nlohmann_json 3.11 REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  find_package(CURL REQUIRED)
  target_link_libraries(zarn_deps INTERFACE nlohmann_json::nlohmann_json PkgConfig::HTTPLIB CURL::libcurl)
endif()
