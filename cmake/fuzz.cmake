# The fuzz build (ZARN_FUZZ; scripts/fuzz.sh configures it): clang 16 with libFuzzer's coverage,
# AddressSanitizer and UndefinedBehaviorSanitizer over every source, and libc++ 16 for
# std::expected, which clang 16 cannot use from libstdc++ 12. It builds the fuzz targets only:
# Debian's GoogleTest is built for libstdc++.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "ZARN_FUZZ needs clang (scripts/fuzz.sh configures clang 16)")
endif()
# -O1 as the sanitizers advise, over the debug build that scripts/fuzz.sh asks for (-g, asserts kept).
add_compile_options(-O1 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined
  -fno-sanitize-recover=undefined $<$<COMPILE_LANGUAGE:CXX>:-stdlib=libc++>)
add_link_options(-fsanitize=address,undefined $<$<LINK_LANGUAGE:CXX>:-stdlib=libc++>)
