# The application icon, drawn from the product mark at build time by tools/draw_assets.py:
# the hicolor icon theme that the install carries, and the 32 x 32 window icon (the same
# pixels as the theme's 32 x 32 PNG) compiled into the core as raw RGBA.

# Debian's own Python: a python3 found first on PATH (a pyenv shim, say) may lack PIL.
set(ZANO_PYTHON /usr/bin/python3 CACHE FILEPATH "Python with PIL (Debian's python3-pil) that draws the icons")
execute_process(COMMAND ${ZANO_PYTHON} -c "import PIL" RESULT_VARIABLE zano_pil_missing OUTPUT_QUIET ERROR_QUIET)
if(zano_pil_missing)
  message(FATAL_ERROR "${ZANO_PYTHON} cannot import PIL: install python3-pil (scripts/install-deps.sh)")
endif()

set(ZANO_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(ZANO_ICON_THEME_DIR ${CMAKE_BINARY_DIR}/generated/icons)
set(ZANO_WINDOW_ICON_SOURCE ${CMAKE_BINARY_DIR}/generated/zano_window_icon.cpp)
set(zano_icon_outputs ${ZANO_WINDOW_ICON_SOURCE} ${ZANO_ICON_THEME_DIR}/hicolor/scalable/apps/zano-desktop.svg)
foreach(size ${ZANO_ICON_SIZES})
  list(APPEND zano_icon_outputs ${ZANO_ICON_THEME_DIR}/hicolor/${size}x${size}/apps/zano-desktop.png)
endforeach()
add_custom_command(
  OUTPUT ${zano_icon_outputs}
  COMMAND ${ZANO_PYTHON} ${CMAKE_SOURCE_DIR}/tools/draw_assets.py --icons ${ZANO_ICON_THEME_DIR}
          --sizes ${ZANO_ICON_SIZES} --window-icon-source ${ZANO_WINDOW_ICON_SOURCE}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/draw_assets.py
  COMMENT "Drawing the application icon"
  VERBATIM)
add_custom_target(zano_icons ALL DEPENDS ${zano_icon_outputs})
target_sources(zano_core PRIVATE ${ZANO_WINDOW_ICON_SOURCE})
# The rule that draws the window icon's source belongs to this directory, zano_core to src/: the
# Makefile generators give a target only the rules of its own directory, so without this order
# `--target zano-desktop` (or zano_core) from a clean tree finds no rule for that source. Ninja
# sees one graph and needs none.
add_dependencies(zano_core zano_icons)
