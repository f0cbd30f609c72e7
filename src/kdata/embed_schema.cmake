# Writes the schema file INPUT as a C++ string into OUTPUT (cmake -P).
file(READ ${INPUT} KDATA_SCHEMA_TEXT)
string(FIND "${KDATA_SCHEMA_TEXT}" ")kdata_schema\"" KDATA_DELIMITER_AT)
if(NOT KDATA_DELIMITER_AT EQUAL -1)
  message(FATAL_ERROR "schema.sql contains the string delimiter")
endif()
file(WRITE ${OUTPUT}.tmp
  "// Generated from schema.sql; do not edit.\n"
  "#include <string_view>\n"
  "namespace kdata::detail {\n"
  "extern const std::string_view kSchemaSql;\n"
  "const std::string_view kSchemaSql = R\"kdata_schema(${KDATA_SCHEMA_TEXT})kdata_schema\";\n"
  "}\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
