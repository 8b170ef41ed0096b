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

# Icons: the scalable one always, a 48 px rendering when a renderer is at hand.
install(FILES ${CMAKE_SOURCE_DIR}/resources/icons/velmora.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
find_program(TN_RSVG_CONVERT rsvg-convert)
if(TN_RSVG_CONVERT)
  set(TN_ICON_48 ${CMAKE_BINARY_DIR}/icons/velmora-48.png)
  add_custom_command(
    OUTPUT ${TN_ICON_48}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons
    COMMAND ${TN_RSVG_CONVERT} -w 48 -h 48 -o ${TN_ICON_48}
            ${CMAKE_SOURCE_DIR}/resources/icons/velmora.svg
    DEPENDS ${CMAKE_SOURCE_DIR}/resources/icons/velmora.svg
    COMMENT "Rendering the 48 px program icon"
    VERBATIM)
  add_custom_target(tn_icon_48 ALL DEPENDS ${TN_ICON_48})
  install(FILES ${TN_ICON_48} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps
          RENAME velmora.png)
else()
  message(STATUS "rsvg-convert not found: the 48 px icon is not installed (scalable only)")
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
  include(\"${CMAKE_SOURCE_DIR}/cmake/InstallLaunchers.cmake\")
")
