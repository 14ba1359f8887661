# Case-mapping tables for base/text.cpp, generated at build time from Debian's
# unicode-data. The generator runs on the build host, also when cross-building.
# Defines ZORVA_UNICODE_SOURCES for the core library.

get_filename_component(_zorva_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(ZORVA_UNICODE_DATA_DIR "/usr/share/unicode" CACHE PATH
    "Folder holding UnicodeData.txt and SpecialCasing.txt")

set(_zorva_unicode_inputs
  "${ZORVA_UNICODE_DATA_DIR}/UnicodeData.txt"
  "${ZORVA_UNICODE_DATA_DIR}/SpecialCasing.txt")
foreach(_f IN LISTS _zorva_unicode_inputs)
  if(NOT EXISTS "${_f}")
    message(FATAL_ERROR "${_f} not found: install the Debian package unicode-data "
                        "or set ZORVA_UNICODE_DATA_DIR")
  endif()
endforeach()

set(_zorva_gen_dir "${CMAKE_BINARY_DIR}/generated")
set(ZORVA_UNICODE_SOURCES
  "${_zorva_gen_dir}/unicode_tables.cpp"
  "${_zorva_gen_dir}/unicode_tables.h")

add_custom_command(
  OUTPUT ${ZORVA_UNICODE_SOURCES}
  COMMAND "${Python3_EXECUTABLE}" tools/gen_unicode.py "${_zorva_gen_dir}"
          --data-dir "${ZORVA_UNICODE_DATA_DIR}"
  DEPENDS "${_zorva_root}/tools/gen_unicode.py" ${_zorva_unicode_inputs}
  WORKING_DIRECTORY "${_zorva_root}"
  COMMENT "Generating Unicode case tables"
  VERBATIM)
