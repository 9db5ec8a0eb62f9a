# Linux install rules and the Debian package (cpack -G DEB).
#
# Layout under the prefix: the shell in lib/malvek/ with the demo server's app/ folder beside it
# (the shell finds its server in its own folder's app/), bin/malvek a symbolic link to it, the
# desktop entry and the icon theme's sizes under share/.
include(GNUInstallDirs)
set(MALVEK_LINUX_DIR ${CMAKE_CURRENT_LIST_DIR})

# The shell's target is made in a folder added after this one: its rule is added at the end.
function(malvek_install_shell)
  install(TARGETS malvek RUNTIME DESTINATION lib/malvek)
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL malvek_install_shell)

install(DIRECTORY ${MALVEK_APP_DIR}/ DESTINATION lib/malvek/app USE_SOURCE_PERMISSIONS)
install(CODE [[
  file(MAKE_DIRECTORY "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin")
  file(CREATE_LINK ../lib/malvek/malvek "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/malvek" SYMBOLIC)
]])
install(FILES ${MALVEK_LINUX_DIR}/${MALVEK_IDENTIFIER}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 24 32 48 64 128 256 512)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/hicolor/${size}x${size}/apps/${MALVEK_IDENTIFIER}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# The Debian package. Package names must be lower-case ASCII: "malvek"; the product name shows
# in the description.
set(CPACK_PACKAGE_NAME malvek)
set(CPACK_PACKAGE_VENDOR ${MALVEK_COMPANY})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${MALVEK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The shell starts the bundled local server hidden, shows its pages in one \
window, keeps a tray icon with the server's status and ends the server with every process it started.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY malvek)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# Debian requires a maintainer; the package names no authors, so the company stands in.
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${MALVEK_COMPANY})
# Debian 12's packages of the libraries the shell links, and PHP for the bundled server.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.36), libstdc++6 (>= 12), libgcc-s1, libglib2.0-0 (>= 2.74), \
libgtk-3-0 (>= 3.24), libgdk-pixbuf-2.0-0, libwebkit2gtk-4.1-0 (>= 2.40), libnotify4, libmpg123-0, \
libpulse0, libcurl4, php-cli")
include(CPack)
