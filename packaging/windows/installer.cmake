# The NSIS installer of the Windows build: target `installer`, part of `all`. It packs a stripped
# copy of malvek.exe marked as NSIS-packaged (mark-package.py) and the app folder beside the
# built shell.
find_program(MALVEK_MAKENSIS makensis)
if(NOT MALVEK_MAKENSIS)
  message(WARNING "makensis not found: no installer (Debian package nsis)")
  return()
endif()

set(MALVEK_INSTALLER_APP_DIR ${CMAKE_BINARY_DIR}/bin/app CACHE PATH
    "The server application folder that the installer puts beside the shell")
set(installer_dir ${CMAKE_BINARY_DIR}/installer)
set(MALVEK_INSTALLER_EXE ${installer_dir}/malvek.exe)
set(MALVEK_INSTALLER_FILE ${installer_dir}/malvek-${PROJECT_VERSION}-windows-x86_64-setup.exe)
set(MALVEK_ICON_FILE ${PROJECT_SOURCE_DIR}/icons/icon.ico)
configure_file(${CMAKE_CURRENT_LIST_DIR}/installer.nsi.in ${installer_dir}/installer.nsi @ONLY)

add_custom_command(
  OUTPUT ${MALVEK_INSTALLER_FILE} ${MALVEK_INSTALLER_EXE}
  COMMAND ${CMAKE_STRIP} -o ${installer_dir}/malvek-stripped.exe $<TARGET_FILE:malvek>
  COMMAND ${MALVEK_PYTHON3} ${PROJECT_SOURCE_DIR}/packaging/mark-package.py
          ${installer_dir}/malvek-stripped.exe ${MALVEK_INSTALLER_EXE} nsis
  COMMAND ${CMAKE_COMMAND} -E rm -f ${installer_dir}/malvek-stripped.exe
  COMMAND ${MALVEK_MAKENSIS} -V2 -INPUTCHARSET UTF8 ${installer_dir}/installer.nsi
  DEPENDS malvek $<TARGET_FILE:malvek> ${installer_dir}/installer.nsi ${MALVEK_ICON_FILE}
          ${PROJECT_SOURCE_DIR}/packaging/mark-package.py
          $<$<TARGET_EXISTS:standin_server>:$<TARGET_FILE:standin_server>>
  COMMENT "Building the NSIS installer"
  VERBATIM)
add_custom_target(installer ALL DEPENDS ${MALVEK_INSTALLER_FILE})

# The stand-in server fills the app folder in this build; it is made in a folder added later.
function(malvek_installer_after_stand_in)
  if(TARGET standin_server)
    add_dependencies(installer standin_server)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL malvek_installer_after_stand_in)
