# Build and test helpers shared by every area.
#
# vog_add_gtest(NAME SOURCES src... [LIBS lib...] [FIXTURES fixture...] [LABELS label...])
#   One GoogleTest program, registered as one CTest test. In the win32 build it
#   runs under Wine through the cross-compiling emulator.
# vog_add_fixture(NAME SCRIPT script [ARGS ...])
#   A native shell step that makes test inputs (with ffmpeg and friends) into
#   ${VOG_FIXTURE_DIR} before the tests that name it run.
#
# tests/support holds what the tests share: the C++ headers (vog_testsupport:
# paths, file readers, the missing-tool rule), testlib.sh for the shell steps
# (found through VOG_SOURCE_DIR) and the Python modules (on PYTHONPATH).

set(GTEST_SRC_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
if(NOT TARGET gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${GTEST_SRC_DIR} ${CMAKE_BINARY_DIR}/_gtest EXCLUDE_FROM_ALL SYSTEM)
endif()

set(VOG_TESTSUPPORT_DIR ${CMAKE_SOURCE_DIR}/tests/support)

add_library(vog_testsupport INTERFACE)
target_include_directories(vog_testsupport INTERFACE ${VOG_TESTSUPPORT_DIR})
# The shared stand-ins (the file-IO manager) implement the plug-in interfaces.
target_link_libraries(vog_testsupport INTERFACE vog_interfaces)
target_compile_definitions(vog_testsupport INTERFACE
  VOG_SHARED_DIR="${VOG_SHARED_DIR}"
  VOG_FIXTURE_DIR="${VOG_FIXTURE_DIR}"
  VOG_BIN_DIR="${CMAKE_BINARY_DIR}/bin")

# GoogleTest's headers take seconds to compile, and almost every test file
# includes them: they are precompiled once per build tree, and every test
# program reuses them. Every test program is compiled with the options they
# are made with (the test programs' optimisation level, the tree's own flags
# and definitions); a program that defines macros the headers read cannot use
# them (below). GCC would read the text headers in silence where a program's
# options made them unusable, and clang refuses them: both are errors here
# (-Werror=invalid-pch), so that none is slow unnoticed.
#
# The test programs' own files are compiled at -O1: their large test functions
# cost a third more to compile at -O2 and gain nothing from it, while the code
# they test comes from the areas' libraries, compiled as the product is. A tree
# whose tests do not run on this machine (the win32 tree where 32-bit code
# cannot run) is only compiled to prove that it compiles: the test command
# sets VOG_TEST_OPT_LEVEL to -O0 there.
set(VOG_TEST_OPT_LEVEL "-O1" CACHE STRING "Optimisation of the test programs' own files")
# The standard headers the code uses most, and in the Windows builds
# <windows.h>: parsing them is most of a file's compile time. The test programs
# take them with GoogleTest's; the areas' own code takes them precompiled too
# (vog_use_code_pch, Windows builds).
set(VOG_COMMON_HEADERS algorithm array atomic chrono cmath cstdint cstdio cstdlib cstring functional map memory
    mutex set string unordered_map vector)
set(VOG_CODE_PCH "")
foreach(h ${VOG_COMMON_HEADERS})
  list(APPEND VOG_CODE_PCH "$<$<COMPILE_LANGUAGE:CXX>:<${h}>>")
endforeach()
if(WIN32)
  list(APPEND VOG_CODE_PCH "$<$<COMPILE_LANGUAGE:CXX>:<windows.h>>")
endif()
set(VOG_GTEST_PCH "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h>>" "$<$<COMPILE_LANGUAGE:CXX>:<gmock/gmock.h>>"
    ${VOG_CODE_PCH})
set(VOG_TEST_OPTIMIZE "$<$<CONFIG:RelWithDebInfo,Release>:${VOG_TEST_OPT_LEVEL}>")
add_library(vog_gtest_pch OBJECT ${VOG_TESTSUPPORT_DIR}/gtest_pch.cpp)
target_link_libraries(vog_gtest_pch PRIVATE vog_testsupport gmock gtest)
target_compile_options(vog_gtest_pch PRIVATE ${VOG_TEST_OPTIMIZE})
target_precompile_headers(vog_gtest_pch PRIVATE ${VOG_GTEST_PCH})
# Only test programs use it, and with CMAKE_POSITION_INDEPENDENT_CODE an
# executable is compiled -fPIE while an object library would be -fPIC: the
# compilers refuse a header precompiled with the other. So the header is made
# as the programs are compiled (the Windows targets take neither option).
set_target_properties(vog_gtest_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
if(CMAKE_POSITION_INDEPENDENT_CODE)
  target_compile_options(vog_gtest_pch PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
endif()

# vog_use_gtest_pch(target): the target's C++ files get the precompiled
# GoogleTest headers and the test programs' optimisation level. A program of
# two or more files is compiled as one (a unity build): its files share the
# Windows, standard and library headers, which cost more than the tests, and
# about a third of the time goes. A file whose file-scope helpers clash with
# another's is compiled alone (vog_compile_alone). A program that defines
# macros the standard headers read (say _USE_MATH_DEFINES) sets its
# DISABLE_PRECOMPILE_HEADERS property: the headers precompiled without them
# would come first.
function(vog_use_gtest_pch name)
  target_compile_options(${name} PRIVATE ${VOG_TEST_OPTIMIZE})
  get_target_property(sources ${name} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.(cpp|cc|cxx)$")
  list(LENGTH sources count)
  if(count GREATER 1)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  endif()
  get_target_property(type ${name} TYPE)
  if(NOT type STREQUAL "EXECUTABLE")
    # The shared header is made with an executable's code options (above).
    message(FATAL_ERROR "vog_use_gtest_pch(${name}): only test programs take GoogleTest's precompiled headers")
  endif()
  target_precompile_headers(${name} REUSE_FROM vog_gtest_pch)
endfunction()

function(vog_add_gtest name)
  cmake_parse_arguments(T "NO_TEST" "" "SOURCES;LIBS;FIXTURES;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} vog_testsupport gmock gtest_main)
  vog_use_gtest_pch(${name})
  # NO_TEST: the caller adds the test itself (run through a script).
  if(T_NO_TEST)
    return()
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  set_tests_properties(${name} PROPERTIES WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  if(T_FIXTURES)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

function(vog_add_fixture name)
  cmake_parse_arguments(F "" "SCRIPT" "ARGS" ${ARGN})
  add_test(NAME ${name} COMMAND bash ${F_SCRIPT} ${VOG_FIXTURE_DIR} ${F_ARGS})
  # Steps that start Wine without a program of the build (making prefixes) take
  # the build's Wine architecture from VOG_WINE_ARCH.
  set_tests_properties(${name} PROPERTIES FIXTURES_SETUP ${name}
    ENVIRONMENT "VOG_WINE_ARCH=${VOG_WINE_ARCH};VOG_SOURCE_DIR=${CMAKE_SOURCE_DIR};PYTHONPATH=${VOG_TESTSUPPORT_DIR};VOG_FIXTURE_STEP=1")
endfunction()

# A native (Linux) shell check run by CTest, e.g. a comparison with ffprobe.
# It sees the build in its environment: VOG_WIN32 (ON in both Windows builds),
# VOG_WIN64 (ON in the 64-bit one) and VOG_OBJDUMP (the build's objdump).
# Exit status 77 reports it skipped (testlib.sh's require_tool, without CI).
function(vog_add_shell_test name)
  cmake_parse_arguments(S "" "SCRIPT" "ARGS;FIXTURES;DEPENDS" ${ARGN})
  add_test(NAME ${name} COMMAND bash ${S_SCRIPT} ${S_ARGS})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "VOG_BIN_DIR=${CMAKE_BINARY_DIR}/bin;VOG_FIXTURE_DIR=${VOG_FIXTURE_DIR};VOG_SHARED_DIR=${VOG_SHARED_DIR};VOG_SOURCE_DIR=${CMAKE_SOURCE_DIR};VOG_WIN32=${VOG_WIN32};VOG_WIN64=${VOG_WIN64};VOG_OBJDUMP=${CMAKE_OBJDUMP};VOG_WINE_ARCH=${VOG_WINE_ARCH};PYTHONPATH=${VOG_TESTSUPPORT_DIR}")
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
  if(S_FIXTURES)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${S_FIXTURES}")
  endif()
endfunction()

# The plug-in DLL is made of the areas' static libraries. An area that belongs
# to the DLL calls vog_dll_part(target [EXPORTS file.def]); the export file holds
# plain ".def" lines (no LIBRARY/EXPORTS header) naming that area's exports.
function(vog_dll_part target)
  cmake_parse_arguments(P "" "EXPORTS" "" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY VOG_DLL_PARTS ${target})
  if(P_EXPORTS)
    get_filename_component(def "${P_EXPORTS}" ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY VOG_DLL_EXPORTS ${def})
  endif()
endfunction()

# vog_use_openmp(target): the target's parallel loops run on OpenMP; whoever
# links it links the runtime. In the Windows builds mingw's libgomp is linked
# statically (with its winpthread) by the -static of every Windows link, like
# the other compiler runtimes, so the DLL still imports only Windows system
# DLLs (the export test checks the list). No -Wl,-Bdynamic may follow: it
# would turn the runtimes linked after it dynamic.
# Natively the compiler's own runtime is used (libgomp, or libomp with clang);
# without one the loops run serially.
# Only the target's own files are compiled with OpenMP: its loops are in them,
# and its headers that others include have none. The option changes what the
# compiler predefines (_OPENMP, and with mingw -mthreads and -pthread), so a
# file compiled with it cannot use headers precompiled without it: in the
# Windows builds the target precompiles its own.
function(vog_use_openmp target)
  if(VOG_WIN32)
    target_compile_options(${target} PRIVATE -fopenmp)
    target_link_options(${target} INTERFACE -fopenmp)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_precompile_headers(${target} PRIVATE ${VOG_CODE_PCH})
    endif()
  else()
    find_package(OpenMP COMPONENTS CXX)
    if(OpenMP_CXX_FOUND)
      target_link_libraries(${target} PRIVATE OpenMP::OpenMP_CXX)
    endif()
  endif()
endfunction()

# vog_openmp_sources(target file...): files of a target that links an OpenMP
# library (vog_use_openmp) and call the OpenMP runtime themselves, say a test
# that sets the number of threads. They are compiled with OpenMP, alone and
# without the target's precompiled headers (made without it).
function(vog_openmp_sources target)
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES
    SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)
  if(VOG_WIN32)
    set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS -fopenmp)
  else()
    find_package(OpenMP COMPONENTS CXX)
    if(OpenMP_CXX_FOUND)
      set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES
        COMPILE_OPTIONS "$<TARGET_PROPERTY:OpenMP::OpenMP_CXX,INTERFACE_COMPILE_OPTIONS>"
        INCLUDE_DIRECTORIES "$<TARGET_PROPERTY:OpenMP::OpenMP_CXX,INTERFACE_INCLUDE_DIRECTORIES>")
    endif()
  endif()
endfunction()

# vog_ship_without_debug(target...): a module that is shipped (the plug-in DLL,
# the surrogate program, the proxy DLL) leaves the link without its DWARF
# sections, as a Windows plug-in is shipped: they are copied first into
# "<file>.debug" beside it in the build tree, and the module keeps a debug link
# to that file, so gdb still finds them. Tests and tools keep theirs.
function(vog_ship_without_debug)
  if(NOT VOG_WIN32)
    return()
  endif()
  foreach(target ${ARGN})
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
      COMMAND ${CMAKE_OBJCOPY} --strip-debug --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug $<TARGET_FILE:${target}>
      VERBATIM)
  endforeach()
endfunction()

# vog_use_code_pch(): every library and program of the tree that has no
# precompiled headers of its own (the test programs have GoogleTest's) takes
# VOG_CODE_PCH, made once by vog_code_pch. GCC only (the Windows builds): it
# reads a header precompiled with other options as text, which is correct, only
# slower (-Winvalid-pch says so). Called once, after every area is added.
function(vog_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    vog_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# vog_use_unity_builds(): every library and program of the project (test
# programs are made so by vog_use_gtest_pch) compiles its files as one: they
# share the Windows, standard and library headers, and the compiler starts
# once, where starting it and loading the precompiled headers for each file
# cost about a second a file on machines where a page fault is dear (the
# win32 tree's libraries compiled in 282 s of CPU where they took 450). A file
# that cannot share the unity file is compiled alone (vog_compile_alone, in its
# area's list).
function(vog_use_unity_builds)
  vog_collect_targets(${CMAKE_SOURCE_DIR} targets)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    # Test programs are vog_use_gtest_pch's.
    if(t MATCHES "_tests?$")
      continue()
    endif()
    get_target_property(unity ${t} UNITY_BUILD)
    if(NOT unity)
      set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
    endif()
    # C files stay apart: the COM proxy's files (ours and those MIDL makes)
    # each define the macros that set up the next header they include, and
    # are few.
    get_target_property(sources ${t} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.c$")
    if(sources)
      vog_compile_alone(${t} ${sources})
    endif()
  endforeach()
endfunction()

# vog_compile_alone(target file...): files of the target left out of its unity
# file, each compiled alone: a file-scope name that another of its files also
# has, or a class holding a type of the file's own anonymous namespace (GCC
# warns of it in an included file, as every file of a unity file is).
function(vog_compile_alone target)
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

function(vog_use_code_pch)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR NOT WIN32)
    return()
  endif()
  add_library(vog_code_pch OBJECT ${VOG_TESTSUPPORT_DIR}/code_pch.cpp)
  target_precompile_headers(vog_code_pch PRIVATE ${VOG_CODE_PCH})
  vog_collect_targets(${CMAKE_SOURCE_DIR} targets)
  foreach(t ${targets})
    if(t STREQUAL "vog_code_pch" OR t STREQUAL "vog_gtest_pch" OR t MATCHES "^(gtest|gmock)")
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(own ${t} PRECOMPILE_HEADERS)
    get_target_property(reuse ${t} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(off ${t} DISABLE_PRECOMPILE_HEADERS)
    # The codec's files include little and compile in well under a second:
    # loading the precompiled headers would cost them more than it saves.
    get_target_property(dir ${t} SOURCE_DIR)
    if(dir MATCHES "^${CMAKE_SOURCE_DIR}/codec(/|$)")
      continue()
    endif()
    get_target_property(sources ${t} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.(cpp|cc|cxx)$")
    if(own OR reuse OR off OR NOT sources)
      continue()
    endif()
    target_precompile_headers(${t} REUSE_FROM vog_code_pch)
  endforeach()
endfunction()
