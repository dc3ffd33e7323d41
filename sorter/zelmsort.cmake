# zelmsort, the sort program zelm runs on its master file.

# Everything of zelmsort but its entry point, so that tests can link it.
add_library(zelmsort_core STATIC
  platform/signals.cc
  sorter/sort_order.cc
  sorter/temp_files.cc
  sorter/sort_runs.cc
  sorter/merge_runs.cc
  sorter/sort_file.cc
)
target_link_libraries(zelmsort_core PUBLIC zelm_text)

# platform/process.cc is compiled in here rather than linked from zelm_core,
# which would bring zelm's driver along.
add_executable(zelmsort
  sorter/zelmsort_main.cc
  platform/process.cc
)
target_link_libraries(zelmsort PRIVATE zelmsort_core)
set_target_properties(zelmsort PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

install(TARGETS zelm zelmsort RUNTIME DESTINATION bin)
