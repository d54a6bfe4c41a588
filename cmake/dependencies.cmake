# Third-party libraries, all from Debian's packages. A build that cannot link Debian's compiled
# cpp-httplib and QR generator (the Windows cross build; the fuzz build, which uses libc++) sees
# instead the header-only libraries that scripts/upstream.sh lays into an include folder of its
# own, and the QR generator's upstream source, which it compiles here.
add_library(zarn_deps INTERFACE)
add_library(zarn::deps ALIAS zarn_deps)

find_package(Threads REQUIRED)
if(WIN32)
  set(ZLIB_USE_STATIC_LIBS ON)  # zlib1.dll is no part of Windows
endif()
find_package(ZLIB REQUIRED)
target_link_libraries(zarn_deps INTERFACE Threads::Threads ZLIB::ZLIB)

if(WIN32 OR ZARN_FUZZ)
  set(ZARN_UPSTREAM_INCLUDE "" CACHE PATH "Header-only libraries for the Windows and the fuzz build")
  target_include_directories(zarn_deps SYSTEM INTERFACE ${ZARN_UPSTREAM_INCLUDE})
  set(ZARN_UPSTREAM_QRCODEGEN "" CACHE PATH "Folder with the QR generator's qrcodegen.cpp for the Windows and the fuzz build")
  add_library(zarn_qrcodegen STATIC ${ZARN_UPSTREAM_QRCODEGEN}/qrcodegen.cpp)
  target_link_libraries(zarn_deps INTERFACE zarn_qrcodegen)
endif()

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/delay_load.cmake)
  zarn_delay_load(delay_loaded winhttp bcrypt iphlpapi)
  target_link_libraries(zarn_deps INTERFACE ws2_32 ${delay_loaded})
elseif(ZARN_FUZZ)
  # Outgoing HTTPS on Linux goes through httplib with OpenSSL, as with Debian's package.
  find_package(OpenSSL REQUIRED)
  target_compile_definitions(zarn_deps INTERFACE CPPHTTPLIB_OPENSSL_SUPPORT)
  target_link_libraries(zarn_deps INTERFACE OpenSSL::SSL OpenSSL::Crypto)
else()
  find_package(nlohmann_json 3.11 REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  pkg_check_modules(QRCODEGEN REQUIRED IMPORTED_TARGET qrcodegencpp)
  target_link_libraries(zarn_deps INTERFACE nlohmann_json::nlohmann_json PkgConfig::HTTPLIB PkgConfig::QRCODEGEN)
endif()
