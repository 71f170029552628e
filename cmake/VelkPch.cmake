# One precompiled header of the standard headers (and fmt) most units include, made once per build
# and reused by every target: the standard library was most of what a unit compiled.
#
# A target can only reuse a precompiled header made with the same code-generation options and the
# same definitions of the macros the headers test. So every C++ unit is compiled position
# independent (-fPIC, also in programs, which link as PIE all the same), with -pthread (which
# gRPC's targets bring) and _FILE_OFFSET_BITS=64 (hiredis's; the C library's headers test it, and
# on 64-bit systems it changes nothing), every target that reuses it gets fmt's definitions, and
# generated code, compiled with options of its own, goes without.
set(VELK_PCH_HEADERS
    <algorithm> <array> <atomic> <chrono> <condition_variable> <expected> <functional> <map> <memory>
    <mutex> <optional> <sstream> <string> <string_view> <thread> <typeindex> <unordered_map> <variant>
    <vector> <fmt/format.h>)

# The test programs and their fixtures reuse one of their own: the same headers, and GoogleTest,
# Boost.JSON and the message library, which nearly every test includes and which were most of what
# was left of a test unit's parsing. The rest of the tree does without them (most units there use
# none of them, and a larger header costs every unit that loads it).
set(VELK_TEST_PCH_HEADERS
    ${VELK_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h> <boost/json/parse.hpp> <boost/json/serialize.hpp>
    <boost/json/value.hpp> <google/protobuf/message.h> <google/protobuf/generated_message_reflection.h>
    <google/protobuf/generated_message_util.h> <google/protobuf/generated_enum_reflection.h>
    <google/protobuf/io/coded_stream.h> <google/protobuf/arena.h> <google/protobuf/arenastring.h>
    <google/protobuf/repeated_field.h> <google/protobuf/extension_set.h> <google/protobuf/unknown_field_set.h>
    <google/protobuf/map.h> <google/protobuf/map_entry.h> <google/protobuf/map_field_inl.h>
    <google/protobuf/empty.pb.h> <google/protobuf/timestamp.pb.h>)

# Generated message and service code is compiled with options of its own (VELK_GENERATED_CODE_OPTIONS)
# and includes little but the message and RPC libraries' headers: it reuses a header of those.
set(VELK_GEN_PCH_HEADERS
    <algorithm> <functional> <limits> <string> <google/protobuf/arena.h> <google/protobuf/arenastring.h>
    <google/protobuf/descriptor.h> <google/protobuf/extension_set.h> <google/protobuf/generated_enum_reflection.h>
    <google/protobuf/generated_message_bases.h> <google/protobuf/generated_message_reflection.h>
    <google/protobuf/generated_message_util.h> <google/protobuf/io/coded_stream.h> <google/protobuf/map.h>
    <google/protobuf/map_entry.h> <google/protobuf/map_field_inl.h> <google/protobuf/message.h>
    <google/protobuf/metadata_lite.h> <google/protobuf/reflection_ops.h> <google/protobuf/repeated_field.h>
    <google/protobuf/unknown_field_set.h> <google/protobuf/wire_format.h> <google/protobuf/wire_format_lite.h>
    <google/protobuf/empty.pb.h> <google/protobuf/timestamp.pb.h> <grpcpp/client_context.h>
    <grpcpp/completion_queue.h> <grpcpp/generic/async_generic_service.h> <grpcpp/impl/channel_interface.h>
    <grpcpp/impl/client_unary_call.h> <grpcpp/impl/codegen/proto_utils.h>
    <grpcpp/impl/codegen/server_callback_handlers.h> <grpcpp/impl/codegen/status.h> <grpcpp/impl/rpc_method.h>
    <grpcpp/impl/rpc_service_method.h> <grpcpp/impl/service_type.h> <grpcpp/server_context.h>
    <grpcpp/support/async_stream.h> <grpcpp/support/async_unary_call.h> <grpcpp/support/client_callback.h>
    <grpcpp/support/message_allocator.h> <grpcpp/support/method_handler.h> <grpcpp/support/server_callback.h>
    <grpcpp/support/stub_options.h> <grpcpp/support/sync_stream.h>)

set(CMAKE_CXX_COMPILE_OPTIONS_PIE ${CMAKE_CXX_COMPILE_OPTIONS_PIC})

# velk_pch_target(<name> <usage library> <headers>...): the target that makes a precompiled header,
# with the macro definitions and options of <usage library>, which every reusing target links too.
function(velk_pch_target name usage)
  add_library(${name} OBJECT ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/pch.cpp)
  target_link_libraries(${name} PRIVATE ${usage})
  foreach(h IN LISTS ARGN)
    target_precompile_headers(${name} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${h}>")
  endforeach()
endfunction()

# velk_precompile_headers(<folder>...): every target under the folders reuses a shared header: the
# test one under tests/, the generated code's for generated code, the standard one elsewhere.
function(velk_precompile_headers)
  if(CMAKE_DISABLE_PRECOMPILE_HEADERS)
    return()
  endif()
  add_library(velk_pch_usage INTERFACE)
  target_compile_definitions(velk_pch_usage INTERFACE
                             $<TARGET_PROPERTY:fmt::fmt,INTERFACE_COMPILE_DEFINITIONS> _FILE_OFFSET_BITS=64)
  target_compile_options(velk_pch_usage INTERFACE -pthread)
  velk_pch_target(velk_pch velk_pch_usage ${VELK_PCH_HEADERS})
  if(VELK_BUILD_TESTS)
    # Only the definitions and options of the libraries in the header, not the libraries: a target
    # that reuses it links what it linked before.
    add_library(velk_test_pch_usage INTERFACE)
    target_link_libraries(velk_test_pch_usage INTERFACE velk_pch_usage)
    foreach(lib IN ITEMS GTest::gtest GTest::gmock Boost::json Boost::container protobuf::libprotobuf)
      target_compile_definitions(velk_test_pch_usage INTERFACE $<TARGET_PROPERTY:${lib},INTERFACE_COMPILE_DEFINITIONS>)
      target_compile_options(velk_test_pch_usage INTERFACE $<TARGET_PROPERTY:${lib},INTERFACE_COMPILE_OPTIONS>)
    endforeach()
    velk_pch_target(velk_test_pch velk_test_pch_usage ${VELK_TEST_PCH_HEADERS})
  endif()
  add_library(velk_gen_pch_usage INTERFACE)
  target_link_libraries(velk_gen_pch_usage INTERFACE velk_pch_usage)
  target_compile_options(velk_gen_pch_usage INTERFACE ${VELK_GENERATED_CODE_OPTIONS})
  velk_pch_target(velk_gen_pch velk_gen_pch_usage ${VELK_GEN_PCH_HEADERS})
  target_link_libraries(velk_gen_pch PRIVATE protobuf::libprotobuf gRPC::grpc++)
  set_target_properties(velk_gen_pch PROPERTIES VELK_GENERATED_CODE ON)
  set(small ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/sanitizer_options.cpp ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/allocator_options.cpp)
  foreach(root IN LISTS ARGN)
    set(pch velk_pch)
    if(root STREQUAL "tests")
      set(pch velk_test_pch)
    endif()
    velk_targets_under(${root} targets)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
        # A target may name its own (VELK_PCH).
        get_target_property(own ${t} VELK_PCH)
        if(NOT own)
          set(own ${pch})
        endif()
        target_precompile_headers(${t} REUSE_FROM ${own})
        target_link_libraries(${t} PRIVATE ${own}_usage)
        # Loading the header costs more than these few lines take to compile.
        set_source_files_properties(${small} TARGET_DIRECTORY ${t} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
  endforeach()
endfunction()
