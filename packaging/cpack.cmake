# The Debian package. Depends is computed by dpkg-shlibdeps from the binary's
# libraries, and names here only libcurl, which the program opens itself when it
# first makes a request (so that it is not loaded at every start).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwell)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "A fast, keyboard-driven email client")
set(CPACK_PACKAGE_DESCRIPTION "Tarnwell is a desktop mail client for one Gmail account, made for reading and
triaging mail from the keyboard. It signs in through the system browser, keeps
its tokens in the desktop's secret store and notices new mail through IMAP IDLE.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Tarnwell developers")
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The first libcurl with every function and option the program uses (CURLOPT_PROTOCOLS_STR).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0)")
# The tokens need a Secret Service on the session bus; GNOME's keyring is the usual one.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# Only the program and its desktop files: no test or build-tool target is installed.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/")
include(CPack)
