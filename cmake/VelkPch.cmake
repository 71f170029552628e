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

set(CMAKE_CXX_COMPILE_OPTIONS_PIE ${CMAKE_CXX_COMPILE_OPTIONS_PIC})

# velk_precompile_headers(<folder>...): every target under the folders reuses the shared header.
function(velk_precompile_headers)
  if(CMAKE_DISABLE_PRECOMPILE_HEADERS)
    return()
  endif()
  add_library(velk_pch OBJECT ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/pch.cpp)
  target_link_libraries(velk_pch PRIVATE fmt::fmt)
  target_compile_options(velk_pch PRIVATE -pthread)
  target_compile_definitions(velk_pch PRIVATE _FILE_OFFSET_BITS=64)
  foreach(h IN LISTS VELK_PCH_HEADERS)
    target_precompile_headers(velk_pch PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${h}>")
  endforeach()
  set(small ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/sanitizer_options.cpp ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/allocator_options.cpp)
  foreach(root IN LISTS ARGN)
    velk_targets_under(${root} targets)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
        target_precompile_headers(${t} REUSE_FROM velk_pch)
        target_compile_definitions(${t} PRIVATE $<TARGET_PROPERTY:fmt::fmt,INTERFACE_COMPILE_DEFINITIONS>
                                                   _FILE_OFFSET_BITS=64)
        target_compile_options(${t} PRIVATE -pthread)
        # Loading the header costs more than these few lines take to compile.
        set_source_files_properties(${small} TARGET_DIRECTORY ${t} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
  endforeach()
endfunction()
