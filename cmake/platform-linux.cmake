# The Linux platform layer: what every POSIX system shares, then GTK, WebKit, the tray's bus code,
# inotify and the server's supervisor.
file(GLOB os_sources CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/src/platform/posix/*.cpp ${PROJECT_SOURCE_DIR}/src/platform/linux/*.cpp)
list(APPEND platform_sources ${os_sources})
target_link_libraries(malvek_platform_os INTERFACE
  PkgConfig::GTK PkgConfig::WEBKIT PkgConfig::LIBNOTIFY PkgConfig::MPG123 PkgConfig::PULSE PkgConfig::SOUP)
