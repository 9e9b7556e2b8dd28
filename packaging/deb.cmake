# The Debian package: cpack -G DEB in a build tree (best configured with
# -DCMAKE_INSTALL_PREFIX=/usr, so that the library goes to the multiarch folder).
set(CPACK_PACKAGE_NAME tavwire)
set(CPACK_PACKAGE_VENDOR "the tavwire developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "manage the files of a hand-held device over a serial line")
set(CPACK_PACKAGE_CONTACT "the tavwire developers <tavwire@example.org>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "\\\\.swp$")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_LICENSE MIT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The library is in the loader's folders: its cache is refreshed by trigger.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/triggers)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The library libtavwire links a Linux PC to the file server of a hand-held
device on a serial port (a USB serial adapter included) and speaks its
request/reply protocol. Nine console programs use it to list, copy, rename,
delete and change device files and directories: tavlist, tavput, tavget,
tavdup, tavflags, tavmove, taverase, tavmkdir and tavrmdir. tavserve
emulates the device on a pseudo-terminal, serving a folder of the PC.
.
The package also holds the C header, pkg-config and CMake files for
programs that use the library, and bash completion.")

# Debian's layout of the staged tree: compressed manual pages, the licence as
# the copyright file and the change log as changelog.gz.
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/deb-stage.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/deb-stage.cmake @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_BINARY_DIR}/deb-stage.cmake)

include(CPack)
