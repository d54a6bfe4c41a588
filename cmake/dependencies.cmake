# Third-party libraries, all from Debian's packages. The Windows cross build sees only the
# header-only libraries that scripts/build-windows.sh lays into its own include folder, and the
# QR generator's upstream source, which it compiles here.
add_library(zarn_deps INTERFACE)
add_library(zarn::deps ALIAS zarn_deps)

find_package(Threads REQUIRED)
if(WIN32)
  set(ZLIB_USE_STATIC_LIBS ON)  # zlib1.dll is no part of Windows
endif()
find_package(ZLIB REQUIRED)
target_link_libraries(zarn_deps INTERFACE Threads::Threads ZLIB::ZLIB)

if(WIN32)
  set(ZARN_WIN_INCLUDE "" CACHE PATH "Header-only libraries for the Windows build")
  target_include_directories(zarn_deps SYSTEM INTERFACE ${ZARN_WIN_INCLUDE})
  include(${CMAKE_CURRENT_LIST_DIR}/delay_load.cmake)
  zarn_delay_load(delay_loaded winhttp bcrypt iphlpapi)
  target_link_libraries(zarn_deps INTERFACE ws2_32 ${delay_loaded})
  # The QR generator has no mingw package: its upstream source, laid out by the same script.
  set(ZARN_WIN_QRCODEGEN "" CACHE PATH "Folder with the QR generator's qrcodegen.cpp for the Windows build")
  add_library(zarn_qrcodegen STATIC ${ZARN_WIN_QRCODEGEN}/qrcodegen.cpp)
  target_link_libraries(zarn_deps INTERFACE zarn_qrcodegen)
else()
  find_package(nlohmann_json 3.11 REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  pkg_check_modules(QRCODEGEN REQUIRED IMPORTED_TARGET qrcodegencpp)
  target_link_libraries(zarn_deps INTERFACE nlohmann_json::nlohmann_json PkgConfig::HTTPLIB PkgConfig::QRCODEGEN)
endif()
