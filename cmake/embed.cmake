# Embeds files byte for byte as constant arrays. Each call adds one generated source file that
# defines `std::span<const std::uint8_t> NAME()` in namespace malvek::embedded.
#
#   malvek_embed(TARGET tgt NAME icon_png FILE ${CMAKE_SOURCE_DIR}/assets/icon.png)
function(malvek_embed)
  cmake_parse_arguments(E "" "TARGET;NAME;FILE" "" ${ARGN})
  set(out ${CMAKE_BINARY_DIR}/embedded/${E_NAME}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${E_FILE} -DOUT=${out} -DNAME=${E_NAME}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed-file.cmake
    DEPENDS ${E_FILE} ${PROJECT_SOURCE_DIR}/cmake/embed-file.cmake
    COMMENT "Embedding ${E_FILE}"
    VERBATIM)
  target_sources(${E_TARGET} PRIVATE ${out})
endfunction()
