# The Debian package velkor-release-checks, built by `bash scripts/package.sh`
# (cpack -G DEB). It holds the runtime component only: the programs, their
# manual pages, the format guide and the copyright file. Its Depends line is
# computed from the programs' shared libraries by dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME velkor-release-checks)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Vel Kor")
set(CPACK_PACKAGE_CONTACT "Vel Kor release engineering <release@velkor.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "verifiers for signed Vel Kor updates and extensions")
set(CPACK_PACKAGE_DESCRIPTION
  "release-gate verifies a signed application update and, with a bundle target,\n\
unpacks it into a private directory and checks the complete package.\n\
addon-gate verifies a signed extension package (a ZIP archive), its manifest,\n\
the assigned identity and the App's compatibility.")
set(CPACK_STRIP_FILES ON)

# Only the runtime component goes into the package.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};runtime;/")

set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_PACKAGE_NAME velkor-release-checks)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# CPack puts the summary in front of this as the first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
