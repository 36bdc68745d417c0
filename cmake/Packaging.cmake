# `cpack` in the build folder makes two packages of the installed programs:
#   - a Debian package (.deb) for a system-wide installation under /usr, and
#   - a portable tar.gz: one folder holding bin/, the resource folder and the marker file that
#     tells the program it lives in a folder of its own, which it may replace when it updates.
# Both carry the same tree; only the portable archive carries the marker.
#
# A build that updates itself names its feed and the key its releases are signed with:
#   cmake -B build -DTARNWICK_UPDATE_FEED_URL=https://example.com/tarnwick/appcast.xml \
#         -DTARNWICK_UPDATE_PUBLIC_KEY=<base64 Ed25519 public key>
# Each release then goes into that feed twice, the tar.gz and the .deb, as items with
# sparkle:os="linux", their length and their sparkle:edSignature (tests/update/example-appcast.xml
# shows the form). Without the two settings the program has no self-update.

set(TARNWICK_PORTABLE_MARKER "tarnwick.portable")
file(WRITE "${CMAKE_BINARY_DIR}/packaging/${TARNWICK_PORTABLE_MARKER}"
     "This folder is a portable Tarnwick installation. Tarnwick updates it in place:\n"
     "keep it where you can write, and keep this file beside bin/.\n")
# Only the portable archive asks for this component; `cmake --install` leaves it out.
install(FILES "${CMAKE_BINARY_DIR}/packaging/${TARNWICK_PORTABLE_MARKER}" DESTINATION .
        COMPONENT portable EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME "tarnwick")
set(CPACK_PACKAGE_VENDOR "Tarnwick")
set(CPACK_PACKAGE_CONTACT "Tarnwick maintainers <maintainers@example.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://example.com/tarnwick")
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_STRIP_FILES ON)

# The portable archive: tarnwick-<version>-Linux-<arch>/ with the installed tree in it.
set(CPACK_SYSTEM_NAME "Linux-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)

# The Debian package installs under /usr; its dependencies come from the libraries the programs
# link (dpkg-shlibdeps) plus the programs Tarnwick runs by path.
set(CPACK_DEBIAN_PACKAGE_SECTION "devel")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "unzip, zip, tar, qt6-image-formats-plugins")

# The portable archive installs the project a second time with only the marker's component
# (the first pass, ALL, leaves components excluded from `all` out); the package does not.
set(TARNWICK_CPACK_PROJECT_CONFIG "${CMAKE_BINARY_DIR}/packaging/CPackProjectConfig.cmake")
file(WRITE "${TARNWICK_CPACK_PROJECT_CONFIG}" "
if(CPACK_GENERATOR STREQUAL \"TGZ\")
  set(CPACK_INSTALL_CMAKE_PROJECTS \"${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/;${CMAKE_BINARY_DIR};${PROJECT_NAME};portable;/\")
endif()
")
set(CPACK_PROJECT_CONFIG_FILE "${TARNWICK_CPACK_PROJECT_CONFIG}")

include(CPack)
