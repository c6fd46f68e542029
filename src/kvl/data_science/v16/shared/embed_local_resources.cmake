# Embeds the resources of a manifest fragment into a table of this library's
# own (namespace kvl::data_science::v16::shared::local_resources), with the
# embedding script of kvl_resources. Run as
#   cmake -DPYTHON=... -DEMBED=... -DMANIFEST=... -DRESOURCE_DIR=... -DOUTPUT=... -P embed_local_resources.cmake
execute_process(
  COMMAND ${PYTHON} ${EMBED} ${MANIFEST} ${RESOURCE_DIR} ${OUTPUT}.tmp
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "embedding ${MANIFEST} failed")
endif()
file(READ ${OUTPUT}.tmp text)
file(REMOVE ${OUTPUT}.tmp)
string(REPLACE "namespace kvl::resources::detail {"
               "namespace kvl::data_science::v16::shared::local_resources {\nusing ::kvl::resources::Entry;"
               text "${text}")
string(REPLACE "}  // namespace kvl::resources::detail"
               "}  // namespace kvl::data_science::v16::shared::local_resources" text "${text}")
set(old "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
