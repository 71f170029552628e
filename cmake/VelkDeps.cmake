# Third-party packages, all from Debian.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Boost 1.81 REQUIRED COMPONENTS json url)
find_package(Protobuf REQUIRED)
find_package(gRPC CONFIG REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(spdlog REQUIRED)
find_package(fmt REQUIRED)
pkg_check_modules(MARIADB REQUIRED IMPORTED_TARGET libmariadb)
pkg_check_modules(HIREDIS REQUIRED IMPORTED_TARGET hiredis)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
if(VELK_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(VELK_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# velk_allocator: what the server and the bench programs allocate with. jemalloc, linked in from
# its static archive, so the server carries it wherever it is copied: glibc's allocator spent a
# third of a large answer's CPU in its arenas and their locks, and kept what a burst of work freed.
# A sanitizer build keeps the sanitizer's allocator.
add_library(velk_allocator INTERFACE)
if(NOT VELK_SANITIZE)
  find_library(VELK_JEMALLOC_ARCHIVE NAMES libjemalloc.a REQUIRED)
  target_sources(velk_allocator INTERFACE ${CMAKE_CURRENT_LIST_DIR}/allocator_options.cpp)
  target_link_libraries(velk_allocator INTERFACE ${VELK_JEMALLOC_ARCHIVE} Threads::Threads ${CMAKE_DL_LIBS})
endif()
