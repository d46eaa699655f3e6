# Our own targets build warning-free; third-party headers come in as system includes.
function(dravenholt_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(DRAVENHOLT_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC's flow analysis gives false maybe-uninitialized reports on sanitizer-instrumented code.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
endfunction()

# A static library of one subsystem from the sources of its folder.
function(dravenholt_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_INCLUDE;LINK" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${ARG_PUBLIC_INCLUDE})
  target_link_libraries(${target} PUBLIC ${ARG_LINK})
  dravenholt_warnings(${target})
endfunction()
