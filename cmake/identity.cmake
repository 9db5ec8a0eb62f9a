# The build-time identity of the app built on the shell, checked before anything uses it:
#   MALVEK_PRODUCT_NAME     what people see: window title, tray, notifications, installer, desktop entry
#   MALVEK_IDENTIFIER       reverse-DNS application id: data folder, one-shell claim, start-at-login
#                           entry, WebView2 folder, desktop entry and icon names
#   MALVEK_PACKAGE_NAME     the Linux packages' name, and the installed folder and command
#   MALVEK_PACKAGE_DESCRIPTION  one sentence for the packages and the Windows installer
set(MALVEK_PRODUCT_NAME "МАЛВЕК" CACHE STRING "The product name people see")
set(MALVEK_IDENTIFIER "dev.malvek.desktop" CACHE STRING "The application identifier, reverse-DNS")
set(MALVEK_PACKAGE_NAME "malvek" CACHE STRING "The package name: lower-case letters, digits, + - .")
set(MALVEK_PACKAGE_DESCRIPTION "${PROJECT_DESCRIPTION}" CACHE STRING "The packages' one-sentence description")

# Each value goes into C++ string literals, desktop entries, NSIS scripts and resource files.
foreach(name MALVEK_PRODUCT_NAME MALVEK_PACKAGE_DESCRIPTION)
  if("${${name}}" STREQUAL "" OR "${${name}}" MATCHES "[\"\\\\$;\n\r\t]")
    message(FATAL_ERROR "${name}=\"${${name}}\": give a non-empty text without quotes, backslashes, $, ; or line breaks")
  endif()
endforeach()
# GLib's rule for application ids: at least two elements of letters, digits, _ and -, none
# starting with a digit, at most 255 characters; the D-Bus name and the data folder follow it.
string(LENGTH "${MALVEK_IDENTIFIER}" identifier_length)
if(NOT MALVEK_IDENTIFIER MATCHES "^[A-Za-z_-][A-Za-z0-9_-]*(\\.[A-Za-z_-][A-Za-z0-9_-]*)+$" OR identifier_length GREATER 255)
  message(FATAL_ERROR "MALVEK_IDENTIFIER=\"${MALVEK_IDENTIFIER}\" is not a reverse-DNS application id such as org.example.app")
endif()
# Debian's rule for package names, which RPM accepts too.
if(NOT MALVEK_PACKAGE_NAME MATCHES "^[a-z0-9][a-z0-9+.-]+$")
  message(FATAL_ERROR "MALVEK_PACKAGE_NAME=\"${MALVEK_PACKAGE_NAME}\": lower-case letters, digits, + - . and at least two characters")
endif()
