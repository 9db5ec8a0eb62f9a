# Third-party libraries: Debian's packages on Linux; on Windows only system DLLs, plus the
# header-only JSON and PNG readers taken from the same Debian packages through an include
# folder of their own (the host's /usr/include never goes on the cross compiler's path).

if(MALVEK_OS STREQUAL "linux")
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  pkg_check_modules(LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
  pkg_check_modules(MPG123 REQUIRED IMPORTED_TARGET libmpg123)
  pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse-simple)
  pkg_check_modules(SOUP REQUIRED IMPORTED_TARGET libsoup-3.0)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  find_package(nlohmann_json 3 REQUIRED)
  find_package(Threads REQUIRED)
  add_library(malvek_stb INTERFACE)
  target_include_directories(malvek_stb SYSTEM INTERFACE /usr/include/stb)
else()
  # Copies of the header-only libraries, made at configure time so that nothing else of the
  # host's include tree is visible to the cross compiler.
  set(_vendor ${CMAKE_BINARY_DIR}/vendor-include)
  file(COPY /usr/include/nlohmann DESTINATION ${_vendor})
  file(COPY /usr/include/stb/stb_image.h /usr/include/stb/stb_image_resize.h DESTINATION ${_vendor}/stb)
  add_library(nlohmann_json INTERFACE)
  target_include_directories(nlohmann_json SYSTEM INTERFACE ${_vendor})
  add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)
  add_library(malvek_stb INTERFACE)
  target_include_directories(malvek_stb SYSTEM INTERFACE ${_vendor}/stb)
  find_package(Threads REQUIRED)
endif()
