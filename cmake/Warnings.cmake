# One interface target carries the warning set; every target of ours links it.
add_library(fss_warnings INTERFACE)
target_compile_options(fss_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
  -Wformat=2 -Wimplicit-fallthrough -Wmissing-declarations -Wundef
  $<$<CXX_COMPILER_ID:GNU>:-Wsuggest-override>
  $<$<CXX_COMPILER_ID:Clang>:-Winconsistent-missing-override>)
option(FSS_WERROR "Treat warnings as errors" OFF)
if(FSS_WERROR)
  target_compile_options(fss_warnings INTERFACE -Werror)
endif()

# A shared library of ours: hidden by default, installed beside the others in FSS_LIB_DIR.
# fss_shared_library(NAME [NO_INSTALL] SOURCES...)
function(fss_shared_library name)
  cmake_parse_arguments(LIB "NO_INSTALL" "" "" ${ARGN})
  add_library(${name} SHARED ${LIB_UNPARSED_ARGUMENTS})
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    INSTALL_RPATH "\$ORIGIN")
  target_link_libraries(${name} PRIVATE fss_warnings)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR (NOT FSS_SANITIZE AND NOT FSS_BUILD_FUZZ))
    target_link_options(${name} PRIVATE -Wl,-z,defs)
  endif()
  if(NOT LIB_NO_INSTALL)
    install(TARGETS ${name} LIBRARY DESTINATION ${FSS_LIB_DIR})
  endif()
endfunction()
