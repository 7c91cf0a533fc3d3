# The Debian packages, built by `bash scripts/package.sh` (cpack -G DEB), one
# per install component:
#   velkor-release-checks      (runtime) the programs, their manual pages, the
#                              format guide; Depends computed by dpkg-shlibdeps
#   velkor-release-checks-dev  (development) the static libraries, headers
#                              under include/velkor/, the CMake package and the
#                              pkg-config file
# Both carry the copyright file and the Debian changelog (cmake/deb/).
#
# Two builds of the same commit give the same bytes: package.sh sets
# SOURCE_DATE_EPOCH from the last commit, and CPack then dates every ar and tar
# member with it; gzip runs with -n; the programs lose their .comment section.
#
# lintian -EvIL +pedantic reports no error and no warning. Informational tags
# kept, and why:
#   spelling-error-in-binary "nott"  the linker lays message constants side
#     by side without a terminator ("... does no" + "t match ..." read as one
#     string); no message has the word.
set(CPACK_PACKAGE_NAME velkor-release-checks)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Vel Kor")
set(CPACK_PACKAGE_CONTACT "Vel Kor release engineering <release@velkor.invalid>")
set(CPACK_STRIP_FILES ON)
# Each package's description starts with its own synopsis line. CPack would
# put a summary common to both in front of it unless the summary is its own
# default, so it is set to exactly that.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE velkor-release-checks)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

# The programs.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME velkor-release-checks)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
# Every example of the manual pages signs with minisign.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS minisign)
# The first line is the synopsis; lines stay within 80 columns.
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
  "verifiers for signed Vel Kor updates and extensions\n\
release-gate verifies a signed application update and, with a bundle target,\n\
unpacks it into a private directory and checks the complete package.\n\
addon-gate verifies a signed extension package (a ZIP archive), its manifest,\n\
the assigned identity and the App's compatibility.\n\
release-pack makes the update bundles and extension packages that the two\n\
verifiers accept, the same bytes on every machine; signing stays the job of\n\
minisign.")

# The libraries for the App's build. Their headers include the development
# files of the system libraries they link, which the CMake package and the
# pkg-config file also ask for.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME velkor-release-checks-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
  "libsodium-dev, libssl-dev, libicu-dev, zlib1g-dev, liburing-dev")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_RECOMMENDS "cmake (>= 3.25) | pkgconf")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
  "libraries to verify signed Vel Kor updates and extensions\n\
The static libraries behind release-gate, addon-gate and release-pack for the\n\
App's own build: velkor::desktop_bootstrap (update packages), velkor::envelope\n\
(key and signature envelopes, minisign verification) and velkor::extensions\n\
(extension packages), with their headers under include/velkor/, the CMake\n\
package velkor_release_checks and the pkg-config file velkor-release-checks.")

include(CPack)
