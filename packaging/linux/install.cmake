# Linux install rules and the Debian package (cpack -G DEB).
#
# Layout under the prefix, PACKAGE being MALVEK_PACKAGE_NAME ("malvek"): the shell in
# lib/PACKAGE/ with the server's app/ folder beside it (MALVEK_APP_DIR, the demo by default; the
# shell finds its server in its real file's folder's app/), bin/PACKAGE a symbolic link to it, the
# desktop entry and the icon theme's sizes named by the identifier, the manual page and the
# package's documents (copyright, changelog) under share/. Apps built with their own identity
# install side by side.
include(GNUInstallDirs)
set(MALVEK_LINUX_DIR ${CMAKE_CURRENT_LIST_DIR})
set(package_dir lib/${MALVEK_PACKAGE_NAME})

# The shell's target is made in a folder added after this one: its rule is added at the end.
function(malvek_install_shell)
  install(TARGETS malvek RUNTIME DESTINATION lib/${MALVEK_PACKAGE_NAME})
  install(TARGETS malvek-supervisor RUNTIME DESTINATION lib/${MALVEK_PACKAGE_NAME})
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL malvek_install_shell)

install(DIRECTORY ${MALVEK_APP_DIR}/ DESTINATION ${package_dir}/app USE_SOURCE_PERMISSIONS)
# The packages' usual modes whatever the folder's own (a read-only copy gives 0555 and 0444):
# writable by the owner only, the executable bits kept.
install(CODE "
  execute_process(COMMAND chmod -R u+w,go-w \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${package_dir}/app\"
                  COMMAND_ERROR_IS_FATAL ANY)
")
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  file(CREATE_LINK ../${package_dir}/malvek \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${MALVEK_PACKAGE_NAME}\" SYMBOLIC)
")
configure_file(${MALVEK_LINUX_DIR}/desktop-entry.desktop.in ${CMAKE_BINARY_DIR}/packaging/linux/${MALVEK_IDENTIFIER}.desktop @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/linux/${MALVEK_IDENTIFIER}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 24 32 48 64 128 256 512)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/hicolor/${size}x${size}/apps/dev.malvek.desktop.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME ${MALVEK_IDENTIFIER}.png)
endforeach()

# Debian keeps the manual page and the changelog compressed, without a time stamp in the header.
set(compressed ${CMAKE_BINARY_DIR}/packaging/linux)
file(MAKE_DIRECTORY ${compressed})
foreach(doc malvek.1 changelog)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${MALVEK_LINUX_DIR}/${doc})
  execute_process(COMMAND gzip -9n -c ${MALVEK_LINUX_DIR}/${doc} OUTPUT_FILE ${compressed}/${doc}.gz
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
install(FILES ${compressed}/malvek.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 RENAME ${MALVEK_PACKAGE_NAME}.1.gz)
install(FILES ${MALVEK_LINUX_DIR}/copyright ${compressed}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${MALVEK_PACKAGE_NAME})
configure_file(${MALVEK_LINUX_DIR}/lintian-overrides ${compressed}/lintian-overrides @ONLY)
install(FILES ${compressed}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME ${MALVEK_PACKAGE_NAME})

# The Debian package. Package names must be lower-case ASCII (MALVEK_PACKAGE_NAME); the product
# name shows in the description.
set(CPACK_PACKAGE_NAME ${MALVEK_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR ${MALVEK_COMPANY})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Debian's synopsis is one short line; the package description proper opens the long text,
# whose lines Debian wants at most 80 characters long.
function(malvek_wrap_text text width out)
  string(REPLACE " " ";" words "${text}")
  set(result "")
  set(line "")
  foreach(word IN LISTS words)
    string(LENGTH "${line} ${word}" length)
    if(line STREQUAL "")
      set(line "${word}")
    elseif(length GREATER width)
      string(APPEND result "${line}\n")
      set(line "${word}")
    else()
      string(APPEND line " ${word}")
    endif()
  endforeach()
  set(${out} "${result}${line}" PARENT_SCOPE)
endfunction()
malvek_wrap_text("${MALVEK_PACKAGE_DESCRIPTION}." 79 description_lines)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop shell of ${MALVEK_PRODUCT_NAME}, with its bundled server")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${description_lines}
The shell starts the bundled local server hidden, shows its pages in one
window, keeps a tray icon with the server's status, raises notifications for
new problems and releases, and ends the server with every process it started.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY ${MALVEK_PACKAGE_NAME})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# Debian requires a maintainer with an address; the package names no authors, so the company
# stands in. Whoever ships their own app names themselves.
set(MALVEK_PACKAGE_MAINTAINER "${MALVEK_COMPANY} <desktop@malvek.dev>" CACHE STRING
    "The Debian package's maintainer: a name and an address in angle brackets")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MALVEK_PACKAGE_MAINTAINER}")
# Debian 12's packages of the libraries the shell links (libsoup for the cookie the web engine's
# cookie manager takes), and PHP for the bundled server.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.36), libstdc++6 (>= 12), libgcc-s1, libglib2.0-0 (>= 2.74), \
libgtk-3-0 (>= 3.24), libgdk-pixbuf-2.0-0, libwebkit2gtk-4.1-0 (>= 2.40), libnotify4, libmpg123-0, \
libpulse0, libsoup-3.0-0, libx11-6, php-cli")
# An app of one's own may need more of Debian's PHP (php-mbstring, php-xml, php-sqlite3, ...).
set(MALVEK_PACKAGE_EXTRA_DEPENDS "" CACHE STRING
    "More Debian packages the app folder needs, comma-separated, added to the package's Depends")
if(MALVEK_PACKAGE_EXTRA_DEPENDS)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${MALVEK_PACKAGE_EXTRA_DEPENDS}")
endif()

# The RPM package (cpack -G RPM), for the RPM-based distributions: the same files and desktop
# entry. Its dependencies are the same libraries, named as every RPM distribution resolves them:
# rpmbuild finds the linked ones by their sonames, the two loaded at the first sound (dlopen)
# are named here the same way, and PHP by its command, whatever package brings it there.
set(CPACK_RPM_PACKAGE_NAME ${MALVEK_PACKAGE_NAME})
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_ARCHITECTURE x86_64)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE "Proprietary")
set(CPACK_RPM_PACKAGE_GROUP "Applications/Productivity")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_PACKAGE_AUTOREQ ON)
set(CPACK_RPM_PACKAGE_AUTOPROV OFF)
# No /usr/lib/.build-id links: two apps built on the shell carry the same supervisor, and their
# packages would then own the same file. No post-processing of the files either: CPack has
# stripped them already, and the package carries the very bytes of the Debian package.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none
%define __os_install_post %{nil}
%define debug_package %{nil}")
set(CPACK_RPM_PACKAGE_REQUIRES "/usr/bin/php, libmpg123.so.0()(64bit), libpulse-simple.so.0()(64bit)")
set(MALVEK_RPM_EXTRA_REQUIRES "" CACHE STRING
    "More requirements of the app folder in the RPM package, comma-separated (package names or files)")
if(MALVEK_RPM_EXTRA_REQUIRES)
  string(APPEND CPACK_RPM_PACKAGE_REQUIRES ", ${MALVEK_RPM_EXTRA_REQUIRES}")
endif()
# The package owns its own folders only, never those of the system's directory tree.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/applications /usr/share/icons /usr/share/icons/hicolor /usr/share/man /usr/share/man/man1
    /usr/share/lintian /usr/share/lintian/overrides)
foreach(size 16 24 32 48 64 128 256 512)
  list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
       /usr/share/icons/hicolor/${size}x${size} /usr/share/icons/hicolor/${size}x${size}/apps)
endforeach()
include(CPack)
