# The Windows platform layer: Win32, WebView2 through our own declarations, WinHTTP, Media
# Foundation; only system DLLs.
file(GLOB os_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/platform/windows/*.cpp)
list(APPEND platform_sources ${os_sources})
target_compile_definitions(malvek_platform_os INTERFACE
  UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
target_link_libraries(malvek_platform_os INTERFACE
  ole32 oleaut32 uuid shell32 shlwapi user32 gdi32 advapi32 comctl32 ws2_32 winhttp bcrypt iphlpapi
  mfplat mfreadwrite mfuuid winmm propsys)
