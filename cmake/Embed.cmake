# Compresses webui/ into a C++ table at build time (tools/embed_webui).
add_executable(embed_webui ${CMAKE_SOURCE_DIR}/tools/embed_webui.cpp)
target_link_libraries(embed_webui PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

# Finder metadata and other dot-files are no part of the page set.
set(ZANO_WEBUI_FILES index.html styles.css main.js platform-toolbar.js
    assets/zano-mark.png assets/velmora.png assets/app-icon.png)
set(ZANO_WEBUI_INPUTS "")
foreach(f ${ZANO_WEBUI_FILES})
  list(APPEND ZANO_WEBUI_INPUTS ${CMAKE_SOURCE_DIR}/webui/${f})
endforeach()
set(ZANO_EMBEDDED_SOURCES ${CMAKE_BINARY_DIR}/generated/zano_embedded.cpp)
add_custom_command(
  OUTPUT ${ZANO_EMBEDDED_SOURCES}
  COMMAND embed_webui ${ZANO_EMBEDDED_SOURCES} ${CMAKE_SOURCE_DIR}/webui ${ZANO_WEBUI_FILES}
  DEPENDS embed_webui ${ZANO_WEBUI_INPUTS}
  COMMENT "Embedding the local page"
  VERBATIM)
