# Included before any library when VELKOR_FUZZ is on: everything is compiled
# with coverage for libFuzzer and the address and undefined-behaviour
# sanitizers, by clang 16 (-DCMAKE_CXX_COMPILER=clang++-16, or the fuzz preset).
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "VELKOR_FUZZ needs clang (clang++-16): VELKOR_SETUP_FUZZ=1 bash scripts/setup.sh")
endif()
# libstdc++ 12 guards <expected> behind the C++20 concepts level; clang 16
# implements it but reports an older value.
add_compile_options(-D__cpp_concepts=202002L -Wno-macro-redefined -g -O1
                    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
add_link_options(-fsanitize=address,undefined)
