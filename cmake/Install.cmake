# The application's release version, its install layout and the two release artefacts.
#
# `cmake --install` lays out one self-contained application directory:
#   bin/zano-desktop
#   share/applications/zano-desktop.desktop
#   share/icons/hicolor/{scalable,NxN}/apps/zano-desktop.{svg,png}
#   share/metainfo/org.zoni.desktop.metainfo.xml
#   share/zano-desktop/version          (the application version, one line)
#   share/doc/zano-desktop/{copyright,changelog.gz}
# The self-update relies on bin/zano-desktop and share/zano-desktop/version being there, and
# takes the folder two levels above the running executable as the application directory.
#
# cpack makes, from that same install:
#   zano-desktop-<version>-linux-<arch>.tar.gz  one top folder holding the layout above (the
#                                                self-update package and the per-user install)
#   zano-desktop_<version>_<debian arch>.deb     the layout under /usr

# The version the configuration reports, the updater compares and the artefacts carry. A
# release (or a test that needs a newer release) sets it without touching the code.
set(ZANO_APP_VERSION "${PROJECT_VERSION}" CACHE STRING "Application version (semantic version) reported by the configuration")
# Semantic version 2.0.0 with ASCII pre-release and build parts: it lands in a C string, file
# names and package metadata, so nothing else is let through.
set(zano_semver_re "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)(-[0-9A-Za-z-]+(\\.[0-9A-Za-z-]+)*)?(\\+[0-9A-Za-z-]+(\\.[0-9A-Za-z-]+)*)?$")
if(NOT ZANO_APP_VERSION MATCHES "${zano_semver_re}")
  message(FATAL_ERROR "ZANO_APP_VERSION \"${ZANO_APP_VERSION}\" is no semantic version (for example 0.4.2 or 0.5.0-rc.1)")
endif()
target_compile_definitions(zano_core PUBLIC ZANO_APP_VERSION="${ZANO_APP_VERSION}"
  ZANO_SHELL_VERSION="${ZANO_SHELL_VERSION}")

if(NOT TARGET zano-desktop)
  return()
endif()

# Release metadata: the date of the build (SOURCE_DATE_EPOCH when set, for reproducible builds).
string(TIMESTAMP ZANO_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP ZANO_RELEASE_DATE_RFC2822 "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(ZANO_PACKAGE_MAINTAINER "ZANO <desktop@zoni.org>" CACHE STRING "Maintainer of the Debian package (name and e-mail address)")
# A pre-release sorts before its release in Debian only when written with "~" ("0.5.0~rc.1").
string(REPLACE "-" "~" zano_debian_version "${ZANO_APP_VERSION}")

set(zano_packaging ${CMAKE_BINARY_DIR}/packaging)
file(CONFIGURE OUTPUT ${zano_packaging}/version CONTENT "${ZANO_APP_VERSION}\n")
configure_file(${CMAKE_SOURCE_DIR}/packaging/org.zoni.desktop.metainfo.xml.in
               ${zano_packaging}/org.zoni.desktop.metainfo.xml @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${zano_packaging}/changelog @ONLY)
# Debian wants the changelog compressed with gzip -9 and no time stamp in the header.
add_custom_command(
  OUTPUT ${zano_packaging}/changelog.gz
  COMMAND gzip -9nkf ${zano_packaging}/changelog
  # gzip gives the output its input's time, which would leave it out of date for ever.
  COMMAND ${CMAKE_COMMAND} -E touch_nocreate ${zano_packaging}/changelog.gz
  DEPENDS ${zano_packaging}/changelog
  VERBATIM)
add_custom_target(zano_packaging_files ALL DEPENDS ${zano_packaging}/changelog.gz)

# Files 0644 and folders 0755, whatever the umask of the machine that builds.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS zano-desktop RUNTIME DESTINATION bin)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/zano-desktop.desktop DESTINATION share/applications)
install(DIRECTORY ${ZANO_ICON_THEME_DIR}/hicolor DESTINATION share/icons)
install(FILES ${zano_packaging}/org.zoni.desktop.metainfo.xml DESTINATION share/metainfo)
install(FILES ${zano_packaging}/version DESTINATION share/zano-desktop)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${zano_packaging}/changelog.gz
        DESTINATION share/doc/zano-desktop)

# ---- release artefacts ----------------------------------------------------------------------
set(ZANO_ARCHIVE_ARCH ${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_GENERATOR "TGZ;DEB")
set(CPACK_PACKAGE_NAME zano-desktop)
set(CPACK_PACKAGE_VENDOR "ZANO")
set(CPACK_PACKAGE_VERSION ${ZANO_APP_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Application desktop ZANO")
set(CPACK_PACKAGE_FILE_NAME zano-desktop-${ZANO_APP_VERSION}-linux-${ZANO_ARCHIVE_ARCH})
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES ON)
set(CPACK_THREADS 0)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})

# The archive: its single top folder, named after the file, is the application directory.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)

# The Debian package installs the same layout under /usr.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME zano-desktop)
set(CPACK_DEBIAN_PACKAGE_VERSION ${zano_debian_version})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZANO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The synopsis is CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is the extended description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "ZANO Desktop opens the ZANO platform of an institution's HTTPS
server in its own window. It checks the server (address, web front end,
data back end, latency), remembers it, and adds a menu with shortcuts,
external links handed to the system, downloads, remembered window size
and zoom, and its own updates.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The local page draws emoji.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-noto-color-emoji)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake CONTENT [[
# Per generator: the archive carries the application directory itself, the package /usr.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
else()
  set(CPACK_PACKAGING_INSTALL_PREFIX "")
endif()
]])
include(CPack)
