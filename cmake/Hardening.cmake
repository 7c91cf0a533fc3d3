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

add_compile_options(-fstack-protector-strong)
# Fortification needs the optimiser (GCC warns without it), so the unoptimised
# debug build goes without. A level that the environment's flags already set
# is replaced, not redefined.
add_compile_options(
  "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>"
  "$<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=${VELKOR_FORTIFY_LEVEL}>")
add_link_options(-Wl,-z,relro,-z,now)

check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
