# The Windows build (cross-built with MinGW-w64, see cmake/mingw-w64.cmake): the platform layer
# over Win32, Winsock 2.2 and IP Helper, the Win32 window, and the programs linked statically so
# that they need no DLL beyond Windows' own.

# Windows 7 is the oldest Windows with every call used here (inet_pton, WSAPoll, WSASendMsg).
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX
  _FILE_OFFSET_BITS=64)
add_link_options(-static -static-libgcc -static-libstdc++ $<$<CONFIG:Release,MinSizeRel>:-s>)

# The header-only packages come from the host (cmake/host-headers).
set(CLI11_DIR ${CMAKE_CURRENT_LIST_DIR}/host-headers CACHE PATH "" FORCE)
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/host-headers CACHE PATH "" FORCE)

add_library(vantrel_platform STATIC
  platform/win32/window_messages.cpp
  platform/win32/console_window.cpp
  platform/win32/threads.cpp
  platform/thread_creation.cpp
  platform/win32/local_addresses.cpp
  platform/local_address_table.cpp
  platform/wall_clock.cpp
  platform/win32/socket_library.cpp)
# The shared sources include POSIX socket headers by name; on Windows those name Winsock's.
target_include_directories(vantrel_platform PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/win32/posix)
target_link_libraries(vantrel_platform PUBLIC Threads::Threads ws2_32 iphlpapi)
