# The WebView2 declarations are checked against the SDK's table wherever they are compiled (the
# x86_64 build includes them in every Windows source that uses them). This adds the same check for
# 32-bit x86, where each COM method must be stdcall: a ctest test that configures and builds
# cmake/webview2-abi-i686 with the i686 tool chain (a few seconds, then cached).
find_program(MALVEK_I686_CXX i686-w64-mingw32-g++-posix)
set(abi_build ${CMAKE_BINARY_DIR}/webview2-abi-i686)
if(MALVEK_I686_CXX)
  add_test(NAME WebView2Abi.DeclarationsHoldOnI686
    COMMAND sh -c "\"${CMAKE_COMMAND}\" -S \"${PROJECT_SOURCE_DIR}/cmake/webview2-abi-i686\" -B \"${abi_build}\" -G Ninja --toolchain \"${PROJECT_SOURCE_DIR}/cmake/toolchain-mingw32-i686.cmake\" -DMALVEK_SOURCE_DIR=\"${PROJECT_SOURCE_DIR}\" >/dev/null && \"${CMAKE_COMMAND}\" --build \"${abi_build}\"")
else()
  add_test(NAME WebView2Abi.DeclarationsHoldOnI686
    COMMAND sh -c "echo 'i686-w64-mingw32-g++-posix is missing: scripts/install-deps.sh installs it' >&2; exit 1")
endif()
set_tests_properties(WebView2Abi.DeclarationsHoldOnI686 PROPERTIES LABELS windows TIMEOUT 120)
