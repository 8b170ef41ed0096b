# Installing: `cmake --install <build> --prefix PREFIX` puts the program and everything it
# loads beside itself into PREFIX/lib/velmora/, thin launchers into PREFIX/bin/, the desktop
# entries, the icons and our own MIME package into PREFIX/share/.
include(GNUInstallDirs)

set(TN_INSTALL_APPDIR lib/velmora)

# The archive types the program opens (the shared MIME database's names, plus our own type
# for the solid container, which the database lacks).
set(TN_MIME_TYPES
  application/zip application/x-tar application/x-cpio application/x-cd-image
  application/x-xar application/x-archive application/vnd.debian.binary-package
  application/vnd.rar application/vnd.ms-cab-compressed application/x-lha application/gzip
  application/x-compressed-tar application/x-bzip application/x-bzip-compressed-tar
  application/x-xz application/x-xz-compressed-tar application/x-lzma application/zstd
  application/x-zstd-compressed-tar application/x-lz4 application/x-lzip
  application/x-lzip-compressed-tar application/x-compress application/x-tarz
  application/x-tarnel-tn)
list(JOIN TN_MIME_TYPES ";" TN_MIME_TYPES_TEXT)
set(TN_MIME_TYPES_TEXT "${TN_MIME_TYPES_TEXT};")

# The program, the format library and the language files, side by side: the program finds
# tn.so and Lang/ in the folder of its own executable.
install(TARGETS tnFM RUNTIME DESTINATION ${TN_INSTALL_APPDIR})
install(TARGETS tn LIBRARY DESTINATION ${TN_INSTALL_APPDIR})
if(TARGET tnG)
  install(TARGETS tnG RUNTIME DESTINATION ${TN_INSTALL_APPDIR})
endif()
install(DIRECTORY ${TN_BIN_DIR}/Lang DESTINATION ${TN_INSTALL_APPDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/help/ DESTINATION ${TN_INSTALL_APPDIR}/help)
# The help pages beside the built program too, so that F1 works from the build tree.
add_custom_target(tn_help ALL
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/help ${TN_BIN_DIR}/help
  COMMENT "Copying the help pages"
  VERBATIM)

# Icons: the program's and the .tn type's, the scalable one always, a 48 px rendering when a
# renderer is at hand.
find_program(TN_RSVG_CONVERT rsvg-convert)
function(tn_install_icon name context)
  set(svg ${CMAKE_SOURCE_DIR}/resources/icons/${name}.svg)
  install(FILES ${svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/${context})
  if(NOT TN_RSVG_CONVERT)
    return()
  endif()
  set(png ${CMAKE_BINARY_DIR}/icons/${name}-48.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons
    COMMAND ${TN_RSVG_CONVERT} -w 48 -h 48 -o ${png} ${svg}
    DEPENDS ${svg}
    COMMENT "Rendering the 48 px icon ${name}"
    VERBATIM)
  add_custom_target(tn_icon_48_${name} ALL DEPENDS ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/${context}
          RENAME ${name}.png)
endfunction()
if(NOT TN_RSVG_CONVERT)
  message(STATUS "rsvg-convert not found: the 48 px icons are not installed (scalable only)")
endif()
tn_install_icon(velmora apps)
tn_install_icon(application-x-tarnel-tn mimetypes)

# The day this version was released: the date of the manual pages and of the release in the
# AppStream metadata.
set(TN_RELEASE_DATE 2026-09-03)  # as the About box shows it
set(TN_RELEASE_DATE_RFC "Thu, 03 Sep 2026 00:00:00 +0000")  # the same, for the change log

# Manual pages: a copy in the build tree (checked by the tests), and the installed ones, which
# name the installed program folder and so are made at install time (InstallLaunchers.cmake).
set(TN_MAN_DATE ${TN_RELEASE_DATE})
set(TN_MAN_APPDIR "${TN_INSTALL_APPDIR}")
foreach(page tnFM tnG)
  configure_file(${CMAKE_SOURCE_DIR}/resources/man/${page}.1.in ${CMAKE_BINARY_DIR}/man/${page}.1
                 @ONLY)
endforeach()
find_program(TN_GZIP gzip)

# AppStream metadata for software centres. The screenshots it names are published at
# TN_SCREENSHOT_URL; scripts/screenshots makes them from the built program.
set(TN_APPSTREAM_ID org.tarnel.fm)
set(TN_PROJECT_LICENSE "LicenseRef-proprietary" CACHE STRING "SPDX licence of the program")
set(TN_PACKAGE_MAINTAINER "Velmora developers <velmora@example.org>"
    CACHE STRING "The maintainer named in the package and its change log")
set(TN_HOMEPAGE_URL "https://velmora.example.org/" CACHE STRING "The program's home page")
set(TN_SCREENSHOT_URL "https://velmora.example.org/screenshots/${PROJECT_VERSION}"
    CACHE STRING "Where the screenshots of this version are published")
configure_file(${CMAKE_SOURCE_DIR}/resources/desktop/${TN_APPSTREAM_ID}.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/metainfo/${TN_APPSTREAM_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/metainfo/${TN_APPSTREAM_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# `cmake --build <build> --target screenshots` makes them in <build>/screenshots (it needs
# an X server to start, see the script).
add_custom_target(screenshots
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/screenshots ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/screenshots
  COMMENT "Making the screenshots under Xvfb"
  VERBATIM USES_TERMINAL)
add_dependencies(screenshots tnFM tn)
if(TARGET tnG)
  add_dependencies(screenshots tnG)
endif()

install(FILES ${CMAKE_SOURCE_DIR}/resources/desktop/tarnel-mime.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME tarnel.xml)

# Launchers and desktop entries know the final prefix only at install time.
install(CODE "
  set(TN_APPDIR \"${TN_INSTALL_APPDIR}\")
  set(TN_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")
  set(TN_MIME_TYPES_TEXT \"${TN_MIME_TYPES_TEXT}\")
  set(TN_WITH_G \"$<TARGET_EXISTS:tnG>\")
  set(TN_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
  set(TN_MANDIR \"${CMAKE_INSTALL_MANDIR}\")
  set(TN_DOCDIR \"${CMAKE_INSTALL_DATADIR}/doc/velmora\")
  set(TN_VERSION \"${PROJECT_VERSION}\")
  set(TN_RELEASE_DATE \"${TN_RELEASE_DATE}\")
  set(TN_RELEASE_DATE_RFC \"${TN_RELEASE_DATE_RFC}\")
  set(TN_PROJECT_LICENSE \"${TN_PROJECT_LICENSE}\")
  set(TN_MAINTAINER \"${TN_PACKAGE_MAINTAINER}\")
  set(TN_GZIP \"${TN_GZIP}\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/InstallLaunchers.cmake\")
")
