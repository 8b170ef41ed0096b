# The Debian package: `cpack -G DEB` in a build tree (scripts/package-deb does it from the
# release build) makes velmora_<version>_<arch>.deb. It installs under /usr: the program
# folder lib/velmora/, the launchers in bin/, and the files of share/. Its run-time
# dependencies come from the binaries (dpkg-shlibdeps) plus what is loaded at run time.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Velmora developers")
set(CPACK_PACKAGE_CONTACT "${TN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TN_HOMEPAGE_URL}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "two-panel file manager in which archives behave like folders")
set(CPACK_PACKAGE_DESCRIPTION
    "Velmora shows two folders side by side and treats archives as folders: zip,\n"
    "tn, tar and its compressed kinds, ISO images, Debian packages and many more\n"
    "open in a panel, and files are copied, moved, renamed and deleted inside them\n"
    "as on disk.\n"
    "\n"
    "Its compression tool tnG creates, extracts and tests archives and computes\n"
    "checksums, from the window or from a terminal.")
list(JOIN CPACK_PACKAGE_DESCRIPTION "" CPACK_PACKAGE_DESCRIPTION)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so the binaries do not name them: Qt's display plugins and its SVG
# image plugin (the icons are SVG).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "shared-mime-info, xdg-utils, qt6-translations-l10n")
set(CPACK_STRIP_FILES ON)
# The format library is the program's own plug-in, not a shared library for others: no
# shlibs file. (CPack still adds an ldconfig call to postinst and postrm because the
# library lies below /usr/lib; it does nothing for lib/velmora/.)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# The control files with the permissions that Debian's policy gives them.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
