# The NSIS installer of the Windows build: target `installer`, part of `all`. It packs a stripped
# copy of malvek.exe marked as NSIS-packaged (mark-package.py) and the app folder:
# MALVEK_APP_DIR, which must hold a real php\php.exe; or, with MALVEK_TEST_INSTALLER, the build's
# bin/app with the tests' stand-in server, in an installer whose file name says "test".
find_program(MALVEK_MAKENSIS makensis)
if(NOT MALVEK_MAKENSIS)
  message(WARNING "makensis not found: no installer (Debian package nsis)")
  return()
endif()

option(MALVEK_TEST_INSTALLER
       "Build a test installer around this build's bin/app, the tests' stand-in server" OFF)
set(installer_dir ${CMAKE_BINARY_DIR}/installer)
set(check_app_folder ${MALVEK_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/check-app-folder.py)
if(MALVEK_TEST_INSTALLER)
  set(MALVEK_INSTALLER_APP_DIR ${CMAKE_BINARY_DIR}/bin/app)
  set(MALVEK_INSTALLER_FILE ${installer_dir}/malvek-${PROJECT_VERSION}-windows-x86_64-test-setup.exe)
  list(APPEND check_app_folder ${MALVEK_INSTALLER_APP_DIR} --allow-stand-in)
else()
  set(MALVEK_INSTALLER_APP_DIR ${MALVEK_APP_DIR})
  set(MALVEK_INSTALLER_FILE ${installer_dir}/malvek-${PROJECT_VERSION}-windows-x86_64-setup.exe)
  list(APPEND check_app_folder ${MALVEK_INSTALLER_APP_DIR})
  if(NOT EXISTS ${MALVEK_APP_DIR}/php/php.exe)
    message(WARNING "no installer: ${MALVEK_APP_DIR} has no php/php.exe; bundle PHP for Windows there "
                    "(docs/your-app.md), or configure with -DMALVEK_TEST_INSTALLER=ON for a test installer")
    unset(MALVEK_INSTALLER_FILE)
    return()
  endif()
endif()

set(MALVEK_INSTALLER_EXE ${installer_dir}/malvek.exe)
set(MALVEK_ICON_FILE ${PROJECT_SOURCE_DIR}/icons/icon.ico)
string(REPLACE "/" "\\" MALVEK_INSTALLER_APP_DIR_NATIVE "${MALVEK_INSTALLER_APP_DIR}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/installer.nsi.in ${installer_dir}/installer.nsi @ONLY)

# Every file of the app folder is an input, so that a change to it rebuilds the installer; the
# test installer's folder is filled by the stand-in server's build.
if(MALVEK_TEST_INSTALLER)
  set(app_files $<$<TARGET_EXISTS:standin_server>:$<TARGET_FILE:standin_server>>)
else()
  file(GLOB_RECURSE app_files CONFIGURE_DEPENDS ${MALVEK_INSTALLER_APP_DIR}/*)
endif()
add_custom_command(
  OUTPUT ${MALVEK_INSTALLER_FILE} ${MALVEK_INSTALLER_EXE}
  COMMAND ${check_app_folder}
  COMMAND ${CMAKE_STRIP} -o ${installer_dir}/malvek-stripped.exe $<TARGET_FILE:malvek>
  COMMAND ${MALVEK_PYTHON3} ${PROJECT_SOURCE_DIR}/packaging/mark-package.py
          ${installer_dir}/malvek-stripped.exe ${MALVEK_INSTALLER_EXE} nsis
  COMMAND ${CMAKE_COMMAND} -E rm -f ${installer_dir}/malvek-stripped.exe
  COMMAND ${MALVEK_MAKENSIS} -V2 -INPUTCHARSET UTF8 ${installer_dir}/installer.nsi
  DEPENDS malvek $<TARGET_FILE:malvek> ${installer_dir}/installer.nsi ${MALVEK_ICON_FILE}
          ${PROJECT_SOURCE_DIR}/packaging/mark-package.py ${CMAKE_CURRENT_LIST_DIR}/check-app-folder.py
          ${app_files}
  COMMENT "Building the NSIS installer"
  VERBATIM)
add_custom_target(installer ALL DEPENDS ${MALVEK_INSTALLER_FILE})

# The stand-in server fills bin/app in this build; it is made in a folder added later.
function(malvek_installer_after_stand_in)
  if(MALVEK_TEST_INSTALLER AND TARGET standin_server)
    add_dependencies(installer standin_server)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL malvek_installer_after_stand_in)
