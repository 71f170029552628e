# Adds every direct or nested folder under ROOT that holds a CMakeLists.txt, shallowest first.
function(velk_add_tree root)
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/${root}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(l IN LISTS lists)
    get_filename_component(dir ${l} DIRECTORY)
    add_subdirectory(${dir})
  endforeach()
endfunction()

# velk_library(NAME <target> [SOURCES ...] [DEPS ...] [PRIVATE_DEPS ...])
# A library of one folder. Headers are included as "framework/errors/error.h" from the repository root.
function(velk_library)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(A_SOURCES)
    add_library(${A_NAME} STATIC ${A_SOURCES})
    target_include_directories(${A_NAME} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
    target_link_libraries(${A_NAME} PUBLIC ${A_DEPS} Threads::Threads PRIVATE ${A_PRIVATE_DEPS})
  else()
    add_library(${A_NAME} INTERFACE)
    target_include_directories(${A_NAME} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
    target_link_libraries(${A_NAME} INTERFACE ${A_DEPS} Threads::Threads)
  endif()
endfunction()

# velk_test(NAME <target> SOURCES ... DEPS ... [LABELS ...])
# One GoogleTest binary; each test case is registered with CTest.
function(velk_test)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${A_NAME} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  include(GoogleTest)
  gtest_discover_tests(${A_NAME}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${A_LABELS}" TIMEOUT 300)
endfunction()

# velk_proto_library(NAME <target> PROTOS <files relative to torv/> DEPS <other proto targets>)
# Generates message and gRPC code at build time. The generated objects are linked as an
# OBJECT library so that every file's descriptor registers even when nothing references it.
function(velk_proto_library)
  cmake_parse_arguments(A "" "NAME" "PROTOS;DEPS" ${ARGN})
  add_library(${A_NAME} OBJECT)
  set(abs)
  foreach(p IN LISTS A_PROTOS)
    list(APPEND abs ${PROJECT_SOURCE_DIR}/torv/${p})
  endforeach()
  target_sources(${A_NAME} PRIVATE ${abs})
  set(out ${PROJECT_BINARY_DIR}/torv_gen)
  file(MAKE_DIRECTORY ${out})
  target_include_directories(${A_NAME} PUBLIC ${out})
  target_link_libraries(${A_NAME} PUBLIC ${A_DEPS} protobuf::libprotobuf gRPC::grpc++)
  target_compile_options(${A_NAME} PRIVATE -w)
  protobuf_generate(TARGET ${A_NAME} LANGUAGE cpp
    IMPORT_DIRS ${PROJECT_SOURCE_DIR}/torv
    PROTOC_OUT_DIR ${out})
  protobuf_generate(TARGET ${A_NAME} LANGUAGE grpc
    IMPORT_DIRS ${PROJECT_SOURCE_DIR}/torv
    PROTOC_OUT_DIR ${out}
    PLUGIN "protoc-gen-grpc=$<TARGET_FILE:gRPC::grpc_cpp_plugin>"
    GENERATE_EXTENSIONS .grpc.pb.h .grpc.pb.cc)
endfunction()
