# Linux install rules and the Debian package (cpack -G DEB).
#
# Layout under the prefix: the shell in lib/malvek/ with the server's app/ folder beside it
# (MALVEK_APP_DIR, the demo by default; the shell finds its server in its real file's folder's
# app/), bin/malvek a symbolic link to it, the desktop entry, the icon theme's sizes, the manual
# page and the package's documents (copyright, changelog) under share/.
include(GNUInstallDirs)
set(MALVEK_LINUX_DIR ${CMAKE_CURRENT_LIST_DIR})

# The shell's target is made in a folder added after this one: its rule is added at the end.
function(malvek_install_shell)
  install(TARGETS malvek RUNTIME DESTINATION lib/malvek)
  install(TARGETS malvek-supervisor RUNTIME DESTINATION lib/malvek)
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

# Debian keeps the manual page and the changelog compressed, without a time stamp in the header.
set(compressed ${CMAKE_BINARY_DIR}/packaging/linux)
file(MAKE_DIRECTORY ${compressed})
foreach(doc malvek.1 changelog)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${MALVEK_LINUX_DIR}/${doc})
  execute_process(COMMAND gzip -9n -c ${MALVEK_LINUX_DIR}/${doc} OUTPUT_FILE ${compressed}/${doc}.gz
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
install(FILES ${compressed}/malvek.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${MALVEK_LINUX_DIR}/copyright ${compressed}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${MALVEK_LINUX_DIR}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME malvek)

# The Debian package. Package names must be lower-case ASCII: "malvek"; the product name shows
# in the description.
set(CPACK_PACKAGE_NAME malvek)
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
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop shell of МАЛВЕК, with its bundled server")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${description_lines}
The shell starts the bundled local server hidden, shows its pages in one
window, keeps a tray icon with the server's status, raises notifications for
new problems and releases, and ends the server with every process it started.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY malvek)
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
# Debian 12's packages of the libraries the shell links, and PHP for the bundled server.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.36), libstdc++6 (>= 12), libgcc-s1, libglib2.0-0 (>= 2.74), \
libgtk-3-0 (>= 3.24), libgdk-pixbuf-2.0-0, libwebkit2gtk-4.1-0 (>= 2.40), libnotify4, libmpg123-0, \
libpulse0, libsoup-3.0-0, libx11-6, php-cli")
# An app of one's own may need more of Debian's PHP (php-mbstring, php-xml, php-sqlite3, ...).
set(MALVEK_PACKAGE_EXTRA_DEPENDS "" CACHE STRING
    "More Debian packages the app folder needs, comma-separated, added to the package's Depends")
if(MALVEK_PACKAGE_EXTRA_DEPENDS)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${MALVEK_PACKAGE_EXTRA_DEPENDS}")
endif()
include(CPack)
