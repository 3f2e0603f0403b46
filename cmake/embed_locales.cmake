# cmake -P script: writes OUTPUT, a C++ source holding each locales/<code>.json as a raw
# string literal (parsed, and checked, by the program on first use).
set(delimiter "tovalin_locale")
set(body "")
foreach(code IN LISTS CODES)
  set(path ${LOCALES_DIR}/${code}.json)
  if(EXISTS ${path})
    file(READ ${path} text)
  else()
    message(WARNING "locales/${code}.json is missing; compiled in as an empty table")
    set(text "{}")
  endif()
  string(FIND "${text}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "locales/${code}.json contains the raw string delimiter")
  endif()
  string(APPEND body "    {\"${code}\", R\"${delimiter}(${text})${delimiter}\"},\n")
endforeach()
file(WRITE ${OUTPUT}.tmp "// Generated from locales/*.json; do not edit.
#include \"i18n/i18n.hpp\"

namespace tovalin {
namespace {
constexpr LocaleDocument kDocuments[] = {
${body}};
}  // namespace

std::span<const LocaleDocument> bundled_locale_documents() { return kDocuments; }

}  // namespace tovalin
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
