# The Unicode case-folding table, generated at build time from the copy of
# the Unicode Character Database's CaseFolding.txt kept in
# third_party/unicode/, so that every build folds alike whatever the machine
# has installed.
#
# text/CMakeLists.txt includes it and lists ZELM_UNICODE_FOLD_SOURCES among
# zelm_text's sources, with ZELM_UNICODE_FOLD_INCLUDE_DIR as a private include
# directory: zelm_text is the one target that builds the table, and the
# others get the fold by linking it. The tests and the fuzzers that check the
# fold against the data read ZELM_CASE_FOLDING_FILE themselves.
#
# It defines:
#   ZELM_CASE_FOLDING_FILE         the CaseFolding.txt read
#   zelm_make_fold_table           the generator, a host executable
#   zelm_unicode_fold_table        custom target that makes the table
#   ZELM_UNICODE_FOLD_TABLE        the generated text/unicode_fold_table.inc
#   ZELM_UNICODE_FOLD_INCLUDE_DIR  the directory to put on the include path
#                                  for it (unicode_fold.cc includes it as
#                                  "text/unicode_fold_table.inc")
#   ZELM_UNICODE_FOLD_SOURCES      text/unicode_fold.cc and the table
include_guard(GLOBAL)

# Cached so that the tests and fuzzers in other folders read the same copy.
set(ZELM_CASE_FOLDING_FILE ${PROJECT_SOURCE_DIR}/third_party/unicode/CaseFolding.txt
    CACHE INTERNAL "the pinned CaseFolding.txt the fold table is made from")

add_executable(zelm_make_fold_table ${CMAKE_CURRENT_LIST_DIR}/make_fold_table.cc)

set(ZELM_UNICODE_FOLD_INCLUDE_DIR ${CMAKE_BINARY_DIR}/generated)
set(ZELM_UNICODE_FOLD_TABLE ${ZELM_UNICODE_FOLD_INCLUDE_DIR}/text/unicode_fold_table.inc)
add_custom_command(
  OUTPUT ${ZELM_UNICODE_FOLD_TABLE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZELM_UNICODE_FOLD_INCLUDE_DIR}/text
  COMMAND zelm_make_fold_table ${ZELM_CASE_FOLDING_FILE} ${ZELM_UNICODE_FOLD_TABLE}
  DEPENDS zelm_make_fold_table ${ZELM_CASE_FOLDING_FILE}
  COMMENT "Generating the case-folding table from ${ZELM_CASE_FOLDING_FILE}"
  VERBATIM)
add_custom_target(zelm_unicode_fold_table DEPENDS ${ZELM_UNICODE_FOLD_TABLE})

set(ZELM_UNICODE_FOLD_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/unicode_fold.cc
  ${ZELM_UNICODE_FOLD_TABLE})
