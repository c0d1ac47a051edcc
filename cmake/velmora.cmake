# Shared build rules of the launcher's packages.

add_library(velmora_warnings INTERFACE)
target_compile_options(velmora_warnings INTERFACE -Wall -Wextra -Wshadow -Wno-missing-field-initializers)
# GCC 12 reports std::string copies as out of bounds at -O2 (a known false
# positive of its inlined char_traits); these warnings say nothing about our code.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(velmora_warnings INTERFACE -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread -Wno-restrict)
endif()
# In a batch every file after the first counts to GCC as a header, so a test
# fixture or a member type in a file's anonymous namespace would be reported
# as if a header used it; the warning means nothing for batched sources.
if(VELMORA_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(velmora_warnings INTERFACE -Wno-subobject-linkage)
endif()
if(VELMORA_WERROR)
  target_compile_options(velmora_warnings INTERFACE -Werror)
endif()

# Drops the platform files that belong to another OS.
function(velmora_filter_platform var)
  set(out)
  foreach(f ${${var}})
    if(f MATCHES "_windows\\.cpp$" AND NOT WIN32)
      continue()
    endif()
    if(f MATCHES "_linux\\.cpp$" AND WIN32)
      continue()
    endif()
    list(APPEND out ${f})
  endforeach()
  set(${var} ${out} PARENT_SCOPE)
endfunction()

# windows.h defines macros (ERROR, DELETE, min, max, interface, ...) that
# would leak into the files batched after a Windows file: those compile alone.
function(velmora_skip_unity_windows var)
  foreach(f ${${var}})
    if(f MATCHES "_windows\\.cpp$")
      set_source_files_properties(${f} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# Every target reuses the one precompiled header of velmora_pch_host
# (CMakeLists.txt) instead of compiling its own copy.
function(velmora_use_pch target)
  target_link_libraries(${target} PRIVATE velmora_pch)
  target_precompile_headers(${target} REUSE_FROM velmora_pch_host)
endfunction()

# Test code reuses the tests' own precompiled header (velmora_test_pch_host in
# tests/CMakeLists.txt: the shared one plus gtest and cpp-httplib), compiled
# with the test flags.
function(velmora_use_test_pch target)
  target_link_libraries(${target} PRIVATE velmora_pch)
  target_compile_options(${target} PRIVATE ${VELMORA_TEST_FLAGS})
  target_precompile_headers(${target} REUSE_FROM velmora_test_pch_host)
endfunction()

# velmora_package(<name> [DEPS <targets>...])
# One static library per package from every .cpp of its folder; the header
# lives beside it and is included as "<name>/<name>.h".
function(velmora_package name)
  cmake_parse_arguments(P "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  velmora_filter_platform(srcs)
  velmora_skip_unity_windows(srcs)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/internal)
  target_link_libraries(${name} PUBLIC ${P_DEPS} PRIVATE velmora_warnings)
  velmora_use_pch(${name})
  set_property(GLOBAL APPEND PROPERTY VELMORA_PACKAGES ${name})
endfunction()

# velmora_test(<name> [DEPS <targets>...]): one test executable from every
# .cpp of the current tests folder, its cases registered with ctest.
function(velmora_test name)
  cmake_parse_arguments(T "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(test_${name} ${srcs})
  if(WIN32)
    # Cross-built: the cases are listed under Wine when ctest runs, not at
    # build time; the Linux test support (mock servers, sandboxes) stays out.
    velmora_skip_unity_windows(srcs)
    # The tests' precompiled header carries cpp-httplib, which needs Winsock.
    target_link_libraries(test_${name} PRIVATE ${T_DEPS} GTest::gtest_main GTest::gmock velmora_warnings ws2_32)
    velmora_use_test_pch(test_${name})
    gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300)
    return()
  endif()
  target_link_libraries(test_${name} PRIVATE ${T_DEPS} velmora_testsupport GTest::gtest_main GTest::gmock velmora_warnings)
  velmora_use_test_pch(test_${name})
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
