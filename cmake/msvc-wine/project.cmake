# Run after project() in the MSVC-mode build against Wine (cmake/clang-cl-wine.cmake): every
# program links the start that MSVC's runtime would give.
add_library(quorvel_msvc_entry STATIC ${CMAKE_CURRENT_LIST_DIR}/entry.cpp)
link_libraries(quorvel_msvc_entry)
