# These programs parse hostile archives, so every build carries the usual
# exploit mitigations: a stack protector on functions with arrays or address
# taken locals, fortified libc calls (level 3 where the compiler has
# __builtin_dynamic_object_size and the C library knows the level), full RELRO
# with immediate binding (BIND_NOW), and position-independent executables.
include(CheckCXXSourceCompiles)
include(CheckPIESupported)

check_cxx_source_compiles([=[
#include <cstdio>
#if !defined(__has_builtin) || !__has_builtin(__builtin_dynamic_object_size)
#error no dynamic object size
#endif
#if !defined(__GLIBC__) || __GLIBC__ < 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ < 34)
#error C library without fortify level 3
#endif
int main() { return 0; }
]=] VELKOR_HAVE_FORTIFY3)
if(VELKOR_HAVE_FORTIFY3)
  set(VELKOR_FORTIFY_LEVEL 3)
else()
  set(VELKOR_FORTIFY_LEVEL 2)
endif()

# The unoptimised debug build (with its sanitizers) goes without the compiler
# side: fortification needs the optimiser, and the sanitizers check more than
# the stack protector does. A fortify level that the environment's flags
# already set is replaced, not redefined.
set(VELKOR_OPTIMISED "$<NOT:$<CONFIG:Debug>>")
add_compile_options(
  "$<${VELKOR_OPTIMISED}:-fstack-protector-strong>"
  "$<${VELKOR_OPTIMISED}:-U_FORTIFY_SOURCE>"
  "$<${VELKOR_OPTIMISED}:-D_FORTIFY_SOURCE=${VELKOR_FORTIFY_LEVEL}>")
# ELF only: the macOS linker has neither option (its binaries are always
# bound at load).
if(NOT APPLE)
  add_link_options(-Wl,-z,relro,-z,now)
endif()

if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  check_pie_supported(LANGUAGES C CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()
