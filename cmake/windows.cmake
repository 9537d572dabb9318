# The Windows build (cross-built with MinGW-w64, see cmake/mingw-w64.cmake): what every target
# compiles and links with there, the programs linked statically so that they need no DLL beyond
# Windows' own. Each folder picks its own Windows sources.

# C for SQLite's amalgamation (cmake/sqlite.cmake), which the store links there.
enable_language(C)

# Windows 7 is the oldest Windows with every call used here (inet_pton, WSAPoll, WSASendMsg).
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX
  _FILE_OFFSET_BITS=64)
add_link_options(-static -static-libgcc -static-libstdc++ $<$<CONFIG:Release,MinSizeRel>:-s>)

# The header-only packages come from the host (cmake/host-headers).
set(CLI11_DIR ${CMAKE_CURRENT_LIST_DIR}/host-headers CACHE PATH "" FORCE)
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/host-headers CACHE PATH "" FORCE)
