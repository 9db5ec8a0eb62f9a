# Script mode: fails when a file of SOURCE_DIR includes across the shell's layers the wrong way.
#   base/              only the standard library and the identity
#   main/ sidecar/ tray/  (logic) base, assets, the platform's service headers (platform/*.hpp),
#                      header-only libraries; no OS header and no platform implementation header
#   platform/          base, assets and its own headers; never logic
#   main/main.cpp, the executable's entry point, may include anything.
# Usage: cmake -DSOURCE_DIR=<src> -P check-layers.cmake

# Headers of an operating system or a desktop library, which only platform/ may include.
set(os_header_regex
  "^(windows|winsock2|ws2tcpip|winhttp|shellapi|shlobj|shlwapi|objbase|ole2|mfapi|mfidl|mfreadwrite|mmsystem|commctrl|dwmapi|propvarutil|knownfolders|wincodec|tlhelp32|psapi|[a-z0-9_]*_?win[a-z0-9_]*)\\.h$|^(unistd|fcntl|signal|poll|dlfcn|pthread|spawn|termios|dirent|pwd|grp|netdb|syslog|wait|glob|libgen|mqueue|semaphore|sched|gnu/.*|sys/.*|linux/.*|netinet/.*|arpa/.*)\\.h$|^(gtk|gdk|glib|gio|gobject|webkit|webkit2|jsc|libnotify|pulse|mpg123|curl|libsoup|X11|dbus|gst)[-a-z0-9]*(/.*)?$|^(glib|gio|gtk|gdk|mpg123|libnotify)[-a-z0-9.]*\\.h$")

function(layer_of file out)
  file(RELATIVE_PATH rel ${SOURCE_DIR} ${file})
  if(rel MATCHES "^base/")
    set(${out} base PARENT_SCOPE)
  elseif(rel MATCHES "^(main|sidecar|tray)/")
    set(${out} logic PARENT_SCOPE)
  elseif(rel MATCHES "^platform/")
    set(${out} platform PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

file(GLOB_RECURSE files ${SOURCE_DIR}/*.cpp ${SOURCE_DIR}/*.hpp ${SOURCE_DIR}/*.h)
set(violations "")
foreach(file ${files})
  layer_of(${file} layer)
  # main/main.cpp is the executable's entry point, above every layer.
  if(NOT layer OR file MATCHES "/main/main\\.cpp$")
    continue()
  endif()
  file(RELATIVE_PATH rel ${SOURCE_DIR} ${file})
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*$" "\\1" header "${line}")
    string(REGEX MATCH "^[ \t]*#[ \t]*include[ \t]*<" angled "${line}")
    set(bad "")
    if(layer STREQUAL "base")
      if(NOT angled AND NOT header STREQUAL "identity.hpp" AND NOT header MATCHES "^base/")
        set(bad "base includes only the standard library, the identity and itself")
      elseif(angled AND header MATCHES "${os_header_regex}")
        set(bad "an OS header outside the platform layer")
      endif()
    elseif(layer STREQUAL "logic")
      if(angled AND header MATCHES "${os_header_regex}")
        set(bad "an OS header outside the platform layer")
      elseif(header MATCHES "^platform/.+/")
        set(bad "a platform implementation header outside the platform layer")
      endif()
    elseif(layer STREQUAL "platform")
      if(header MATCHES "^(main|sidecar|tray)/")
        set(bad "the platform layer includes logic")
      endif()
    endif()
    if(bad)
      string(APPEND violations "  ${rel}: #include ${header}: ${bad}\n")
    endif()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "Includes across the layers the wrong way:\n${violations}")
endif()
