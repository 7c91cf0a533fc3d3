# What `cmake --install` puts where.
#
# runtime component (also the Debian package): the programs, their manual
# pages, the format guide and the copyright file.
# development component: the static libraries, the public headers under
# include/velkor/ and the CMake package velkor_release_checks, which gives
# velkor::desktop_bootstrap, velkor::envelope and velkor::extensions.

include(CMakePackageConfigHelpers)

set(VELKOR_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/velkor_release_checks")
# Every installed header lives below include/velkor and is included with that
# prefix ("velkor/extensions/archive.hpp"), so the consumers' include
# directory is include/ itself and nothing but velkor/ appears in it.
set(VELKOR_INSTALL_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}/velkor")

# ---------------------------------------------------------------- libraries

# Every library target defined under the given folders, so that a lower layer
# added later is exported with the libraries that link it.
function(velkor_collect_libraries out)
  set(result)
  set(pending ${ARGN})
  while(pending)
    list(POP_FRONT pending dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t ${targets})
      get_target_property(type ${t} TYPE)
      if(type MATCHES "^(STATIC|SHARED|INTERFACE|OBJECT)_LIBRARY$")
        list(APPEND result ${t})
      endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND pending ${subdirs})
  endwhile()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

velkor_collect_libraries(VELKOR_LIBRARIES
  ${PROJECT_SOURCE_DIR}/velkor/platform ${PROJECT_SOURCE_DIR}/velkor/bootstrap
  ${PROJECT_SOURCE_DIR}/velkor/envelope ${PROJECT_SOURCE_DIR}/velkor/extensions)

foreach(lib ${VELKOR_LIBRARIES})
  # The libraries name the repository root as their include directory in the
  # build tree; an installed consumer finds the same paths under include/.
  get_target_property(dirs ${lib} INTERFACE_INCLUDE_DIRECTORIES)
  if(dirs)
    set(mapped)
    foreach(d ${dirs})
      if(d STREQUAL VELKOR_ROOT)
        list(APPEND mapped "$<BUILD_INTERFACE:${d}>")
      else()
        list(APPEND mapped "${d}")
      endif()
    endforeach()
    list(APPEND mapped "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
    list(REMOVE_DUPLICATES mapped)
    set_property(TARGET ${lib} PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${mapped}")
  endif()
  # Exported as velkor::<name> and stored as libvelkor_<name>.a, so that no
  # generic name ("platform_io") lands in a system library folder.
  string(REGEX REPLACE "^velkor_" "" short ${lib})
  set_target_properties(${lib} PROPERTIES EXPORT_NAME ${short} OUTPUT_NAME velkor_${short})
  # The same names for a project that adds this tree as a subdirectory.
  add_library(velkor::${short} ALIAS ${lib})
  # The headers need C++23 (std::expected): a consumer built for an older
  # standard is raised to it instead of failing inside our declarations.
  target_compile_features(${lib} PUBLIC cxx_std_23)
endforeach()

# The libraries in an order a static link accepts: each before the ones it
# links, for the pkg-config file (CMake's exported targets know it themselves).
function(velkor_visit lib)
  get_property(done GLOBAL PROPERTY VELKOR_VISITED)
  if("${lib}" IN_LIST done)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY VELKOR_VISITED ${lib})
  get_target_property(deps ${lib} LINK_LIBRARIES)
  foreach(dep IN LISTS deps)
    if("${dep}" IN_LIST VELKOR_LIBRARIES)
      velkor_visit(${dep})
    endif()
  endforeach()
  get_property(order GLOBAL PROPERTY VELKOR_LINK_ORDER)
  list(PREPEND order ${lib})
  set_property(GLOBAL PROPERTY VELKOR_LINK_ORDER "${order}")
endfunction()
foreach(lib ${VELKOR_LIBRARIES})
  velkor_visit(${lib})
endforeach()
get_property(VELKOR_LINK_ORDER GLOBAL PROPERTY VELKOR_LINK_ORDER)

# Every library, for a build of what the -dev package holds (scripts/package.sh).
add_custom_target(velkor_libraries)
add_dependencies(velkor_libraries ${VELKOR_LIBRARIES})

# A sanitizer build's libraries need the sanitizer runtime in whatever links them.
if(VELKOR_SANITIZE)
  foreach(lib ${VELKOR_LIBRARIES})
    set_property(TARGET ${lib} APPEND PROPERTY INTERFACE_LINK_OPTIONS -fsanitize=address,undefined)
  endforeach()
endif()

if(NOT VELKOR_INSTALL)
  return()
endif()

# ---------------------------------------------------------------- programs

set(VELKOR_PROGRAMS release-gate addon-gate)
if(TARGET release-pack)
  list(APPEND VELKOR_PROGRAMS release-pack)
endif()
install(TARGETS ${VELKOR_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
# The compiler's version notes (.comment) are of no use in an installed
# program and differ between toolchains; strip keeps them, so they go here.
foreach(program ${VELKOR_PROGRAMS})
  install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>\"
    COMMAND_ERROR_IS_FATAL ANY)" COMPONENT runtime)
endforeach()

# Manual pages are installed compressed, as Debian policy wants them; -n keeps
# the name and time out of the gzip header so that two builds give the same bytes.
find_program(VELKOR_GZIP gzip REQUIRED)
set(VELKOR_MAN_PAGES)
foreach(program ${VELKOR_PROGRAMS})
  set(page ${PROJECT_SOURCE_DIR}/man/${program}.1)
  if(EXISTS ${page})
    set(out ${PROJECT_BINARY_DIR}/man/${program}.1.gz)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${VELKOR_GZIP} -9 -n -c ${page} > ${out}
      DEPENDS ${page}
      COMMENT "Compressing ${program}.1"
      VERBATIM)
    list(APPEND VELKOR_MAN_PAGES ${out})
  endif()
endforeach()
add_custom_target(man_pages ALL DEPENDS ${VELKOR_MAN_PAGES})
install(FILES ${VELKOR_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)

# Each Debian package carries the copyright file and the changelog in its own
# documentation folder; the changelog compressed as the man pages are.
set(VELKOR_CHANGELOG ${PROJECT_BINARY_DIR}/deb/changelog.gz)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/deb)
execute_process(COMMAND ${VELKOR_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/cmake/deb/changelog
                OUTPUT_FILE ${VELKOR_CHANGELOG} COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/cmake/deb/changelog)
set(VELKOR_DEV_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/velkor-release-checks-dev")

install(FILES ${PROJECT_SOURCE_DIR}/docs/formats.md ${PROJECT_SOURCE_DIR}/cmake/deb/copyright
              ${VELKOR_CHANGELOG}
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/deb/copyright ${VELKOR_CHANGELOG}
        DESTINATION ${VELKOR_DEV_DOCDIR} COMPONENT development)

# ---------------------------------------------------------------- library files

install(TARGETS ${VELKOR_LIBRARIES}
        EXPORT velkor_release_checks_targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
foreach(lib ${VELKOR_LIBRARIES})
  get_target_property(type ${lib} TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    # -D: member dates and owners zeroed, as in a deterministic archive.
    install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" -D --remove-section=.comment
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:${lib}>\"
      COMMAND_ERROR_IS_FATAL ANY)" COMPONENT development)
  endif()
endforeach()

# pkg-config file for builds that do not use CMake: the libraries in link
# order, the system libraries they need, and the language level the headers
# need, as the CMake targets carry it.
set(VELKOR_PC_LIBS)
foreach(lib ${VELKOR_LINK_ORDER})
  get_target_property(name ${lib} OUTPUT_NAME)
  string(APPEND VELKOR_PC_LIBS " -l${name}")
endforeach()
string(STRIP "${VELKOR_PC_LIBS}" VELKOR_PC_LIBS)
# liburing only below the Linux layer.
if(VELKOR_PORTABLE)
  set(VELKOR_PC_URING "")
  set(VELKOR_USES_URING OFF)
else()
  set(VELKOR_PC_URING " liburing")
  set(VELKOR_USES_URING ON)
endif()
# The prefix is found from the file's own place, so that the package works
# wherever it is unpacked (the Debian package installs under /usr, a plain
# `cmake --install` under its --prefix).
file(RELATIVE_PATH VELKOR_PC_TO_PREFIX "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
configure_file(${PROJECT_SOURCE_DIR}/cmake/velkor-release-checks.pc.in
               ${PROJECT_BINARY_DIR}/velkor-release-checks.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/velkor-release-checks.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# Public headers: the verifying entry points of the three libraries and the
# lower-layer headers their declarations use. Internal layers (JSON, ZIP,
# tar, versions) stay private.
set(VELKOR_PUBLIC_HEADERS
  bootstrap/bootstrap.hpp
  bootstrap/package.hpp
  envelope/envelope.hpp
  extensions/archive.hpp
  extensions/manifest.hpp
  extensions/messages.hpp
  platform/base64/base64.hpp
  platform/io/io.hpp
  platform/render/render.hpp
  platform/unicode/unicode.hpp)
foreach(header ${VELKOR_PUBLIC_HEADERS})
  get_filename_component(dir ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/velkor/${header}
          DESTINATION ${VELKOR_INSTALL_INCLUDEDIR}/${dir} COMPONENT development)
endforeach()

install(EXPORT velkor_release_checks_targets
        NAMESPACE velkor::
        FILE velkor_release_checksTargets.cmake
        DESTINATION ${VELKOR_INSTALL_CMAKEDIR} COMPONENT development)
configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/velkor_release_checksConfig.cmake.in
  ${PROJECT_BINARY_DIR}/velkor_release_checksConfig.cmake
  INSTALL_DESTINATION ${VELKOR_INSTALL_CMAKEDIR})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/velkor_release_checksConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/velkor_release_checksConfig.cmake
              ${PROJECT_BINARY_DIR}/velkor_release_checksConfigVersion.cmake
        DESTINATION ${VELKOR_INSTALL_CMAKEDIR} COMPONENT development)

