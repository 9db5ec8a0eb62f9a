# Builds the shell as an app developer does, with -DMALVEK_APP_DIR naming an example app, in a
# build tree of its own (the shell and its supervisor only), once per example:
#   cmake -DSOURCE_DIR=... -DOUTPUT_DIR=... -DGENERATOR=... -DBUILD_TYPE=... -DC_COMPILER=...
#         -DCXX_COMPILER=... -DPRODUCT=... -DIDENTIFIER=... -DPACKAGE=... -P build-example-shells.cmake
# with an identity of their own (PRODUCT, IDENTIFIER, PACKAGE), as an app built on the shell has.
# OUTPUT_DIR/apps/<example> is a read-only copy of the example, and OUTPUT_DIR/<example>/ holds
# the shell, its supervisor and the build's "app" link. The second example only configures the
# tree again, which moves the link; the shell's sources are compiled once.
cmake_minimum_required(VERSION 3.25)

set(tree ${OUTPUT_DIR}/tree)
foreach(example laravel plain-php)
  set(app ${OUTPUT_DIR}/apps/${example})
  if(EXISTS ${app})
    execute_process(COMMAND chmod -R u+w ${app} COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE ${app})
  endif()
  file(MAKE_DIRECTORY ${OUTPUT_DIR}/apps)
  file(COPY ${SOURCE_DIR}/examples/${example} DESTINATION ${OUTPUT_DIR}/apps USE_SOURCE_PERMISSIONS)
  execute_process(COMMAND chmod -R a-w ${app} COMMAND_ERROR_IS_FATAL ANY)

  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${tree} -G ${GENERATOR}
            -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
            -DMALVEK_BUILD_TESTS=OFF -DMALVEK_BUILD_BENCH=OFF -DMALVEK_APP_DIR=${app}
            -DMALVEK_PRODUCT_NAME=${PRODUCT} -DMALVEK_IDENTIFIER=${IDENTIFIER} -DMALVEK_PACKAGE_NAME=${PACKAGE}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${tree} -j4 --target malvek malvek-supervisor
                  COMMAND_ERROR_IS_FATAL ANY)

  file(READ_SYMLINK ${tree}/bin/app link)
  if(NOT link STREQUAL app)
    message(FATAL_ERROR "the build's app link names ${link}, not ${app}")
  endif()
  set(out ${OUTPUT_DIR}/${example})
  file(REMOVE_RECURSE ${out})
  file(MAKE_DIRECTORY ${out})
  file(COPY ${tree}/bin/malvek ${tree}/bin/malvek-supervisor DESTINATION ${out} USE_SOURCE_PERMISSIONS)
  file(CREATE_LINK ${link} ${out}/app SYMBOLIC)
endforeach()
