# The cross build's nlohmann_json: Debian's header-only package, with only its own folder on the
# include path (never the host's /usr/include, whose C library headers would shadow MinGW's).
include(${CMAKE_CURRENT_LIST_DIR}/HostHeaders.cmake)
vantrel_host_header_target(nlohmann_json::nlohmann_json nlohmann)
