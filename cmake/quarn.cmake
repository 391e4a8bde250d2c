# Project-wide build rules: warnings, sanitizers, and the one way a library and its tests are declared.

set(QUARN_WARNINGS -Wall -Wextra -Werror)

if(QUARN_SANITIZE)
  add_compile_options(-fsanitize=${QUARN_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${QUARN_SANITIZE})
  # Less optimisation than the product: reports keep their frames, and the trees build faster. ThreadSanitizer at -O1,
  # as its guide advises (at -O0 its runs slow down several times); AddressSanitizer and UndefinedBehaviorSanitizer at
  # -O0, which they check fully, and which compiles a coroutine-heavy unit in 29 s against 41 s at -O1.
  if(QUARN_SANITIZE MATCHES "thread")
    add_compile_options($<$<CONFIG:RelWithDebInfo>:-O1>)
  else()
    add_compile_options($<$<CONFIG:RelWithDebInfo>:-O0>)
  endif()
  # g++ 12's sanitizer instrumentation makes -Wmaybe-uninitialized fire inside libstdc++'s optional and string
  # code (not ours); the plain build keeps the warning.
  add_compile_options(-Wno-maybe-uninitialized)
  # Nor does it tell Asio's coroutine frame allocator from a mismatched new/delete once the sanitizers change what it
  # inlines (a known false positive; the plain build keeps the warning).
  add_compile_options(-Wno-mismatched-new-delete)
  if(QUARN_SANITIZE STREQUAL "thread")
    # g++ 12 warns that ThreadSanitizer does not model the fences inside Asio's headers; with -Werror that
    # would stop the build. The warning is about Asio's code, not ours.
    add_compile_options(-Wno-tsan)
  endif()
endif()

# Line tables only by default: enough for crash and sanitizer stacks with files and lines, at a fraction of full
# debug information's compile time, link time and disk. -DQUARN_DEBUG_INFO=-g for a debugger.
set(QUARN_DEBUG_INFO -g1 CACHE STRING "The debug information of RelWithDebInfo trees: -g1 (line tables) or -g")
add_compile_options($<$<CONFIG:RelWithDebInfo>:${QUARN_DEBUG_INFO}>)

# Test code is compiled with less optimisation than the product: most of its compile time is optimising
# coroutine-heavy code that no member runs. The fixtures (the rig's WebSocket front, the fake agent and service),
# which carry the tests' and benchmarks' traffic, at -O1; the test programs, which mostly wait on them and on the
# product, at -O0 (a rig test file: 30 s at -O1, 22 s at -O0). The product's libraries, which the tests link, keep
# the build type's -O2. -DQUARN_TEST_OPTIMIZE=-O2 -DQUARN_TEST_PROGRAM_OPTIMIZE=-O2 compile the tests as the product.
set(QUARN_TEST_OPTIMIZE -O1 CACHE STRING "The optimisation of test fixtures in RelWithDebInfo trees")
set(QUARN_TEST_OPTIONS $<$<CONFIG:RelWithDebInfo>:${QUARN_TEST_OPTIMIZE}>)
set(QUARN_TEST_PROGRAM_OPTIMIZE -O0 CACHE STRING "The optimisation of test programs in RelWithDebInfo trees")
set(QUARN_TEST_PROGRAM_OPTIONS $<$<CONFIG:RelWithDebInfo>:${QUARN_TEST_PROGRAM_OPTIMIZE}>)

# Unity builds: the files of a library or test program are compiled several at a time in one unit, so the Asio,
# Beast and coroutine instantiations they share are compiled once per unit instead of once per file. Eight files a
# unit: the application's libraries in a sixth less compile time than with four (864 against 1,028 CPU-s, side by
# side), the largest unit at 1.7 GiB and 44 s, so that eight cores still build in parallel within their memory.
option(QUARN_UNITY "Compile each library and test program in units of several files" ON)
set(QUARN_UNITY_BATCH 8 CACHE STRING "Files per unit in unity builds")
if(QUARN_UNITY)
  # A unit includes its files, so g++ takes their anonymous-namespace types as a header's and warns on every
  # coroutine frame that holds one; each file still has its own unit-internal names.
  add_compile_options(-Wno-subobject-linkage)
endif()

add_compile_definitions(BOOST_ASIO_NO_DEPRECATED)
# Asio and Beast are compiled once, in platform_boost (platform/boost/README.md).
add_compile_definitions(BOOST_ASIO_SEPARATE_COMPILATION BOOST_BEAST_SEPARATE_COMPILATION)

# lld links the test programs in a fraction of ld.bfd's time and memory.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld QUARN_HAVE_LLD)
if(QUARN_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()
# The test programs' line tables and symbol names are two thirds of a tree's disk; compressed, a program is a third
# of its size, and gdb, addr2line and the sanitizers' symbolizer read them as they are.
check_linker_flag(CXX -Wl,--compress-debug-sections=zlib QUARN_HAVE_COMPRESSED_DEBUG)
if(QUARN_HAVE_COMPRESSED_DEBUG)
  add_link_options(-Wl,--compress-debug-sections=zlib)
endif()
# Links run at most one per 4 GiB of memory (and never more than there are cores), so that a small machine's parallel
# links don't run it out of memory next to the compiles.
cmake_host_system_information(RESULT quarn_mem_mib QUERY TOTAL_PHYSICAL_MEMORY)
cmake_host_system_information(RESULT quarn_cores QUERY NUMBER_OF_LOGICAL_CORES)
math(EXPR quarn_links "${quarn_mem_mib} / 4096")
if(quarn_links GREATER quarn_cores)
  set(quarn_links ${quarn_cores})
endif()
if(quarn_links LESS 1)
  set(quarn_links 1)
endif()
set_property(GLOBAL APPEND PROPERTY JOB_POOLS quarn_link=${quarn_links})
set(CMAKE_JOB_POOL_LINK quarn_link)

# quarn_library(<name> [DIRS <dir>...] [SOURCES <file>...] [DEPS <targets>...] [TEST_DEPS <targets>...]
#               [PCH <headers>...])
# Builds static library <name> from every .cpp in DIRS (globbed) plus SOURCES; each foo_test.cpp among them (or
# beside a listed foo.cpp) goes into the test program <name>_tests instead, registered with ctest. Each shell
# script foo.sh in DIRS is embedded at build time as `embedded_scripts::foo`, included as "<dir>/foo.sh.hpp".
function(quarn_library name)
  cmake_parse_arguments(Q "" "" "DIRS;SOURCES;DEPS;TEST_DEPS;PCH" ${ARGN})
  if(NOT Q_DIRS AND NOT Q_SOURCES)
    set(Q_DIRS ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(sources "")
  foreach(d ${Q_DIRS})
    file(GLOB found CONFIGURE_DEPENDS ${d}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  foreach(s ${Q_SOURCES})
    get_filename_component(abs ${s} ABSOLUTE)
    list(APPEND sources ${abs})
    string(REGEX REPLACE "\\.cpp$" "_test.cpp" t ${abs})
    if(EXISTS ${t})
      list(APPEND sources ${t})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES sources)
  set(scripts "")
  foreach(d ${Q_DIRS})
    file(GLOB found CONFIGURE_DEPENDS ${d}/*.sh)
    foreach(script ${found})
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${script})
      get_filename_component(stem ${script} NAME_WE)
      set(out ${PROJECT_BINARY_DIR}/embedded/${rel}.hpp)
      add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -DIN=${script} -DOUT=${out} -DNAME=${stem} -DREL=${rel}
                -P ${PROJECT_SOURCE_DIR}/cmake/embed_script.cmake
        DEPENDS ${script} ${PROJECT_SOURCE_DIR}/cmake/embed_script.cmake
        COMMENT "Embedding ${rel}")
      list(APPEND scripts ${out})
    endforeach()
  endforeach()
  set(lib_sources "")
  set(test_sources "")
  foreach(s ${sources})
    if(s MATCHES "_test\\.cpp$")
      list(APPEND test_sources ${s})
    else()
      list(APPEND lib_sources ${s})
    endif()
  endforeach()
  if(lib_sources)
    add_library(${name} STATIC ${lib_sources} ${scripts})
    target_link_libraries(${name} PUBLIC ${Q_DEPS})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    if(scripts)
      target_include_directories(${name} PRIVATE ${PROJECT_BINARY_DIR}/embedded)
    endif()
    target_compile_options(${name} PRIVATE ${QUARN_WARNINGS})
    set_target_properties(${name} PROPERTIES UNITY_BUILD ${QUARN_UNITY} UNITY_BUILD_BATCH_SIZE ${QUARN_UNITY_BATCH})
    if(Q_PCH)
      target_precompile_headers(${name} PRIVATE ${Q_PCH})
    endif()
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${Q_DEPS})
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
  endif()
  if(QUARN_TESTS AND test_sources)
    add_executable(${name}_tests ${test_sources})
    target_link_libraries(${name}_tests PRIVATE ${name} ${Q_TEST_DEPS} GTest::gmock GTest::gtest_main)
    target_compile_options(${name}_tests PRIVATE ${QUARN_WARNINGS} ${QUARN_TEST_PROGRAM_OPTIONS})
    set_target_properties(${name}_tests PROPERTIES UNITY_BUILD ${QUARN_UNITY} UNITY_BUILD_BATCH_SIZE ${QUARN_UNITY_BATCH})
    if(Q_PCH)
      target_precompile_headers(${name}_tests PRIVATE ${Q_PCH})
    endif()
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS "${name}" ENVIRONMENT "QUARN_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endif()
endfunction()
