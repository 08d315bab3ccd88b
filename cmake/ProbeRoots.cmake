# Root certificates of the server probe, built into the program so that nothing on the
# machine (trust store, environment variables such as SSL_CERT_FILE, files) can add a root
# at run time.
#
#   zano_roots       the public roots (Debian's bundle) plus ZANO_EXTRA_ROOT_CERTS, if set
#   zano_roots_test  the same plus the fixed test authority of tests/fixtures/test-ca.pem
#
# zano_platform carries no roots of its own: each final program gets the variant it asks for.
# A program with the target property ZANO_TEST_ROOTS set to ON (the unit tests, the probe
# benchmark) links zano_roots_test; every other program, the application included, links
# zano_roots, so the test authority can never reach a release build.
#
# Included from the top-level CMakeLists.txt after zano_platform is defined. The same file is
# the generator script, run as `cmake -DOUTPUT=… -DINPUTS=a|b -P ProbeRoots.cmake`.

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  # Only the certificate blocks are kept: comments go, and a private key handed in by
  # mistake never ends up inside the program.
  string(REPLACE "|" ";" inputs "${INPUTS}")
  set(bundle "")
  foreach(input IN LISTS inputs)
    file(READ "${input}" content)
    string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----[^-]+-----END CERTIFICATE-----" blocks "${content}")
    list(LENGTH blocks count)
    if(count EQUAL 0)
      message(FATAL_ERROR "${input} holds no PEM certificate")
    endif()
    foreach(block IN LISTS blocks)
      string(APPEND bundle "${block}\n")
    endforeach()
  endforeach()
  file(WRITE "${OUTPUT}.tmp"
    "// Generated from ${INPUTS}: do not edit.\n"
    "#include <string_view>\n\n"
    "namespace zano::platform {\n\n"
    "std::string_view built_in_roots() {\n"
    "    static constexpr char pem[] = R\"pem(${bundle})pem\";\n"
    "    return {pem, sizeof pem - 1};\n"
    "}\n\n"
    "}  // namespace zano::platform\n")
  file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUTPUT}.tmp")
  return()
endif()

set(ZANO_PUBLIC_ROOT_CERTS "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH
  "PEM bundle of the public root authorities built into the probe (Debian package ca-certificates)")
if(NOT EXISTS "${ZANO_PUBLIC_ROOT_CERTS}")
  message(FATAL_ERROR "The probe's public roots ${ZANO_PUBLIC_ROOT_CERTS} are missing: install the package ca-certificates")
endif()

set(_zano_roots_inputs "${ZANO_PUBLIC_ROOT_CERTS}")
if(ZANO_EXTRA_ROOT_CERTS)
  if(NOT EXISTS "${ZANO_EXTRA_ROOT_CERTS}")
    message(FATAL_ERROR "ZANO_EXTRA_ROOT_CERTS names a missing file: ${ZANO_EXTRA_ROOT_CERTS}")
  endif()
  list(APPEND _zano_roots_inputs "${ZANO_EXTRA_ROOT_CERTS}")
endif()
set(_zano_roots_test_inputs ${_zano_roots_inputs} "${CMAKE_SOURCE_DIR}/tests/fixtures/test-ca.pem")

function(_zano_add_roots target)
  set(output "${CMAKE_BINARY_DIR}/generated/${target}.cpp")
  string(REPLACE ";" "|" joined "${ARGN}")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} "-DOUTPUT=${output}" "-DINPUTS=${joined}" -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
    DEPENDS ${ARGN} "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
    COMMENT "Building the probe's root certificates into ${target}"
    VERBATIM)
  add_library(${target} STATIC EXCLUDE_FROM_ALL "${output}")
endfunction()

_zano_add_roots(zano_roots ${_zano_roots_inputs})
_zano_add_roots(zano_roots_test ${_zano_roots_test_inputs})

target_link_libraries(zano_platform INTERFACE
  "$<IF:$<BOOL:$<TARGET_PROPERTY:ZANO_TEST_ROOTS>>,zano_roots_test,zano_roots>")

