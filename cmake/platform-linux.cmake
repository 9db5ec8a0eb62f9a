# The Linux platform layer: what every POSIX system shares, then GTK, WebKit (and its libsoup for
# HTTP), the tray's bus code, inotify and the server's supervisor.
file(GLOB os_sources CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/src/platform/posix/*.cpp ${PROJECT_SOURCE_DIR}/src/platform/linux/*.cpp)
list(APPEND platform_sources ${os_sources})
target_link_libraries(malvek_platform_os INTERFACE
  PkgConfig::GTK PkgConfig::WEBKIT PkgConfig::LIBNOTIFY PkgConfig::SOUP PkgConfig::X11)
# The decoder and the sound server's client are loaded at the first sound (dlopen): their
# headers only, no link.
target_include_directories(malvek_platform_os SYSTEM INTERFACE
  $<TARGET_PROPERTY:PkgConfig::MPG123,INTERFACE_INCLUDE_DIRECTORIES>
  $<TARGET_PROPERTY:PkgConfig::PULSE,INTERFACE_INCLUDE_DIRECTORIES>)
