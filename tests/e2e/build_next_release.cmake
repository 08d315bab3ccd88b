# Builds the application of the end-to-end tests (the tests' roots and update key) once more,
# as release VERSION, into BUILD:
#   cmake -DSOURCE=… -DBUILD=… -DVERSION=… -DBUILD_TYPE=… [-DSANITIZE=…] -P build_next_release.cmake
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BUILD} -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
          -DZANO_BUILD_TESTS=ON -DZANO_E2E_NESTED=ON -DZANO_APP_VERSION=${VERSION} "-DZANO_SANITIZE=${SANITIZE}"
  COMMAND_ERROR_IS_FATAL ANY)
# A few jobs only: the other tests run beside this build.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target zano-desktop-testroots -j 3
  COMMAND_ERROR_IS_FATAL ANY)
