# Compiles the nine message tables (locales/<code>.json) into the executable as JSON text, so
# nothing is read from disk at run time. A missing table is compiled in as an empty object.
set(TOVALIN_LOCALE_CODES en it fr de pt es ko ja zh)
set(TOVALIN_LOCALE_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/generated/locale_tables.cpp)
file(GLOB TOVALIN_LOCALE_FILES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/locales/*.json)
add_custom_command(
  OUTPUT ${TOVALIN_LOCALE_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DLOCALES_DIR=${CMAKE_CURRENT_SOURCE_DIR}/locales
          "-DCODES=${TOVALIN_LOCALE_CODES}" -DOUTPUT=${TOVALIN_LOCALE_SOURCE}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_locales.cmake
  DEPENDS ${TOVALIN_LOCALE_FILES} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_locales.cmake
  COMMENT "Compiling in the message tables"
  VERBATIM)
target_sources(tovalin_core PRIVATE ${TOVALIN_LOCALE_SOURCE})
