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

# velk_targets_under(<folder> <out var>): the targets defined in the folders under <folder>.
function(velk_targets_under root out)
  set(found)
  get_property(dirs DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
  foreach(d IN LISTS dirs)
    string(FIND "${d}/" "${PROJECT_SOURCE_DIR}/${root}/" at)
    if(at EQUAL 0)
      get_property(targets DIRECTORY ${d} PROPERTY BUILDSYSTEM_TARGETS)
      list(APPEND found ${targets})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# velk_library(NAME <target> [SOURCES ...] [DEPS ...] [PRIVATE_DEPS ...])
# A library of one folder. Headers are included as "framework/errors/error.h" from the repository root.
function(velk_library)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(A_SOURCES)
    # Test fixtures stay static: they link the static GoogleTest, which must exist once per program.
    set(type ${VELK_LIBRARY_TYPE})
    string(FIND "${CMAKE_CURRENT_SOURCE_DIR}/" "${PROJECT_SOURCE_DIR}/tests/" in_tests)
    if(in_tests EQUAL 0)
      set(type STATIC)
    endif()
    add_library(${A_NAME} ${type} ${A_SOURCES})
    target_include_directories(${A_NAME} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
    target_link_libraries(${A_NAME} PUBLIC ${A_DEPS} Threads::Threads PRIVATE ${A_PRIVATE_DEPS})
  else()
    add_library(${A_NAME} INTERFACE)
    target_include_directories(${A_NAME} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
    target_link_libraries(${A_NAME} INTERFACE ${A_DEPS} Threads::Threads)
  endif()
endfunction()

# velk_test(NAME <target> SOURCES ... DEPS ... [LABELS ...] [EACH_CASE] [COST <seconds>])
# One GoogleTest program, registered with CTest by velk_register_test. EACH_CASE registers its
# cases one by one: for a program whose cases each start processes of their own, so they gain
# nothing from sharing one and run side by side instead. COST is about what the program takes in a
# full run: ctest starts the costliest first (also on a build dir that has never run the tests), so
# a long program does not begin last and set the wall time alone.
function(velk_test)
  cmake_parse_arguments(A "EACH_CASE" "NAME;COST" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${A_NAME} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  set(props)
  if(A_LABELS)
    list(APPEND props LABELS "${A_LABELS}")
  endif()
  if(A_COST)
    list(APPEND props COST ${A_COST})
  endif()
  set(each)
  if(A_EACH_CASE)
    set(each EACH_CASE)
  endif()
  velk_register_test(${A_NAME} ${each} PROPERTIES ${props})
endfunction()

# velk_register_test(<program> [EACH_CASE] [PROPERTIES <test properties>...])
# A test program is one CTest entry: its cases run in one process, each on rows and keys of its
# own, and a failure shows GoogleTest's own lines naming the case (ctest --output-on-failure).
# Starting a process under the sanitizers costs more than most cases take, so one start per
# program instead of one per case is much of a suite run. -DVELK_TEST_EACH_CASE=ON registers
# every case on its own instead (listed when ctest runs), for ctest -R over case names.
option(VELK_TEST_EACH_CASE "Register every GoogleTest case as its own CTest entry" OFF)
function(velk_register_test name)
  cmake_parse_arguments(A "EACH_CASE" "" "PROPERTIES" ${ARGN})
  if(VELK_SANITIZE)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/sanitizer_options.cpp)
  endif()
  if(VELK_TEST_EACH_CASE OR A_EACH_CASE)
    include(GoogleTest)
    # Listed when ctest runs rather than after every link, so a rebuild does not start each program.
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 300 ${A_PROPERTIES})
  else()
    add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
    set_tests_properties(${name} PROPERTIES TIMEOUT 1500 ${A_PROPERTIES})
  endif()
endfunction()

# Generated code is trusted and large: no warnings, no sanitizer instrumentation and no debug
# information, which roughly halves its share of a test build.
set(VELK_GENERATED_CODE_OPTIONS -w -g0 -fno-sanitize=all)

# velk_proto_library(NAME <target> PROTOS <.proto files> [DEPS <other proto targets>] [SOURCES <.cpp>])
# The calling folder is the import root of its .proto files: a file's path below it is the name
# it is registered and imported under (torv/common_pb/api/torv/common/errors.proto is
# "api/torv/common/errors.proto"). PROTOS are given relative to that folder (paths relative to
# torv/ are accepted too). Every proto folder under torv/ is on the import path; the well-known
# types come from the system. Message and gRPC code is generated at build time under
# build/torv_gen at the same relative path; SOURCES adds hand-written code to the target.
# The generated code is linked as a whole archive: static archives drop objects that nothing
# references, and a dropped object never registers its file's descriptor.
function(velk_proto_library)
  cmake_parse_arguments(A "" "NAME" "PROTOS;DEPS;SOURCES" ${ARGN})
  set(root ${CMAKE_CURRENT_SOURCE_DIR})
  set(out ${PROJECT_BINARY_DIR}/torv_gen)
  file(MAKE_DIRECTORY ${out})

  file(GLOB_RECURSE lists CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/torv/*/CMakeLists.txt)
  set(import_args -I${root})
  foreach(l IN LISTS lists)
    get_filename_component(dir ${l} DIRECTORY)
    list(APPEND import_args -I${dir})
  endforeach()
  list(REMOVE_DUPLICATES import_args)

  set(generated)
  foreach(p IN LISTS A_PROTOS)
    if(EXISTS ${root}/${p})
      set(abs ${root}/${p})
    elseif(EXISTS ${PROJECT_SOURCE_DIR}/torv/${p})
      set(abs ${PROJECT_SOURCE_DIR}/torv/${p})
    else()
      message(FATAL_ERROR "velk_proto_library(${A_NAME}): ${p} not found")
    endif()
    file(RELATIVE_PATH rel ${root} ${abs})
    if(rel MATCHES "^\\.\\./")
      message(FATAL_ERROR "velk_proto_library(${A_NAME}): ${p} lies outside ${root}")
    endif()
    string(REGEX REPLACE "\\.proto$" "" stem ${rel})
    # Listed in the order protoc writes them into its dependency file, which ninja expects.
    set(outs ${out}/${stem}.grpc.pb.cc ${out}/${stem}.grpc.pb.h ${out}/${stem}.pb.cc ${out}/${stem}.pb.h)
    string(MAKE_C_IDENTIFIER ${rel} depname)
    set(depfile ${CMAKE_CURRENT_BINARY_DIR}/protodeps/${depname}.d)
    add_custom_command(
      OUTPUT ${outs}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/protodeps
      COMMAND protobuf::protoc ${import_args}
              --cpp_out=${out} --grpc_out=${out}
              --plugin=protoc-gen-grpc=$<TARGET_FILE:gRPC::grpc_cpp_plugin>
              --dependency_out=${depfile}
              ${abs}
      DEPENDS ${abs} protobuf::protoc gRPC::grpc_cpp_plugin
      DEPFILE ${depfile}
      COMMENT "Generating code for ${rel}"
      VERBATIM)
    list(APPEND generated ${outs})
  endforeach()
  set_source_files_properties(${generated} PROPERTIES GENERATED TRUE)
  if(VELK_WERROR AND A_SOURCES)
    set_source_files_properties(${A_SOURCES} PROPERTIES COMPILE_OPTIONS -Werror)
  endif()

  # The generated code is compiled apart from the target's own sources, with the options of
  # generated code and a precompiled header of its own (cmake/VelkPch.cmake).
  add_library(${A_NAME}_gen_code OBJECT ${generated})
  set_target_properties(${A_NAME}_gen_code PROPERTIES VELK_GENERATED_CODE ON VELK_PCH velk_gen_pch)
  target_compile_options(${A_NAME}_gen_code PRIVATE ${VELK_GENERATED_CODE_OPTIONS})
  add_library(${A_NAME}_gen ${VELK_LIBRARY_TYPE} $<TARGET_OBJECTS:${A_NAME}_gen_code> ${A_SOURCES})
  set_target_properties(${A_NAME}_gen PROPERTIES VELK_GENERATED_CODE ON)
  foreach(t IN ITEMS ${A_NAME}_gen_code ${A_NAME}_gen)
    target_include_directories(${t} PUBLIC ${out} ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
    target_link_libraries(${t} PUBLIC ${A_DEPS} protobuf::libprotobuf gRPC::grpc++ Threads::Threads)
  endforeach()
  add_library(${A_NAME} INTERFACE)
  if(VELK_LIBRARY_TYPE STREQUAL "SHARED")
    target_link_libraries(${A_NAME} INTERFACE ${A_NAME}_gen)
  else()
    target_link_libraries(${A_NAME} INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${A_NAME}_gen>")
  endif()
endfunction()
