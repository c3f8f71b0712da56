# Shared build settings and the two helpers every folder uses.

set(KESTREL_WARNINGS -Wall -Wextra)
set(KESTREL_SAN_FLAGS)
# The fuzz build runs the same sanitizers as the sanitizer build, and instruments every library
# for libFuzzer's coverage; only the fuzz programs themselves link the fuzzer's main.
if(KESTREL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KESTREL_FUZZ needs clang: configure with CC=clang CXX=clang++ (fuzz/run.sh does)")
  endif()
  set(KESTREL_SANITIZE ON)
endif()
if(KESTREL_SANITIZE)
  set(KESTREL_SAN_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
  add_compile_options(${KESTREL_SAN_FLAGS})
  add_link_options(${KESTREL_SAN_FLAGS})
endif()
if(KESTREL_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

find_package(Threads REQUIRED)

# kestrel_library(name SOURCES ... [DEPS ...]): one static library per folder.
function(kestrel_library name)
  cmake_parse_arguments(KL "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${KL_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${KESTREL_WARNINGS})
  target_link_libraries(${name} PUBLIC ${KL_DEPS} Threads::Threads)
endfunction()

# kestrel_test(name SOURCES ... [DEPS ...] [XSERVER] [ROOT_TESTS Suite.Name ...]): a GoogleTest
# executable registered with ctest. XSERVER marks tests that start an X server of their own: they
# take turns (one at a time), since a loaded machine makes their servers slow to come up and
# their input late. ROOT_TESTS names the tests that need root (loop devices, device nodes,
# mounts): they carry the label "root", which ./test.sh runs through sudo for an ordinary user.
if(BUILD_TESTING)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
function(kestrel_test name)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(KT "XSERVER" "" "SOURCES;DEPS;ROOT_TESTS" ${ARGN})
  add_executable(${name} ${KT_SOURCES})
  target_compile_options(${name} PRIVATE ${KESTREL_WARNINGS} -include ${PROJECT_SOURCE_DIR}/cmake/testsupport.h)
  target_link_libraries(${name} PRIVATE ${KT_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(props ENVIRONMENT "KESTREL_TEST=1;KESTREL_BUILD_DIR=${CMAKE_BINARY_DIR};KESTREL_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(KT_XSERVER)
    list(APPEND props RESOURCE_LOCK xserver)
  endif()
  if(KT_ROOT_TESTS)
    list(JOIN KT_ROOT_TESTS ":" root_tests)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_FILTER "-${root_tests}" PROPERTIES ${props})
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_FILTER "${root_tests}" PROPERTIES ${props} LABELS root)
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
  endif()
endfunction()

# kestrel_needs_root(test ...): script tests that need root carry the label "root" (see
# kestrel_test).
function(kestrel_needs_root)
  set_tests_properties(${ARGN} PROPERTIES LABELS root)
endfunction()

# kestrel_folder_library(name DEPS ... [EXCLUDE file.cpp ...] [ROOT_TESTS Suite.Name ...]): the
# folder's library from every .cpp in it (but the excluded ones), and its tests
# (FOLDER/tests/*_test.cpp) as one test program. Folders without sources add nothing.
function(kestrel_folder_library name)
  cmake_parse_arguments(KF "" "" "DEPS;TEST_DEPS;EXCLUDE;ROOT_TESTS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(skip ${KF_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${skip})
  endforeach()
  if(NOT sources)
    return()
  endif()
  kestrel_library(${name} SOURCES ${sources} DEPS ${KF_DEPS})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  if(tests)
    kestrel_test(${name}_tests SOURCES ${tests} DEPS ${name} ${KF_TEST_DEPS} ROOT_TESTS ${KF_ROOT_TESTS})
  endif()
endfunction()

# kestrel_skippable(test ...): a script test that exits 77 when a tool it needs is missing is
# skipped when a developer configures by hand; ./test.sh configures with KESTREL_NO_SKIP in the
# environment, and there exit 77 is the failure it is (every tool is installed by then).
function(kestrel_skippable)
  if(NOT DEFINED ENV{KESTREL_NO_SKIP})
    set_tests_properties(${ARGN} PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endfunction()

# kestrel_test_paths(target NAME PATH [NAME PATH ...]): the test program gets each place as the
# macro NAME. A path inside the build or source folder is compiled in relative to it and joined
# at run time (cmake/testsupport.h), so that no absolute path enters the compile command and a
# clone in another folder hits the same ccache entries.
function(kestrel_test_paths target)
  set(args ${ARGN})
  set(defs)
  while(args)
    list(POP_FRONT args name path)
    file(RELATIVE_PATH rel_build ${CMAKE_BINARY_DIR} ${path})
    file(RELATIVE_PATH rel_source ${PROJECT_SOURCE_DIR} ${path})
    if(NOT rel_build MATCHES "^[.][.]")
      list(APPEND defs "${name}=::kestrel_test::BuildPath(\"${rel_build}\")")
    elseif(NOT rel_source MATCHES "^[.][.]")
      list(APPEND defs "${name}=::kestrel_test::SourcePath(\"${rel_source}\")")
    else()
      list(APPEND defs "${name}=\"${path}\"")
    endif()
  endwhile()
  target_compile_definitions(${target} PRIVATE ${defs})
endfunction()

# kestrel_script_tests_user_folders(): every test this folder added with add_test gets XDG data,
# cache, config and state folders under build/testhome/, so that what a tool or the program run
# by a script writes into the user's folders (the log, saved scans, temporary copies) stays in
# the build folder, never in the home folder of whoever runs the tests. A script that runs the
# program as a user of its own sets its own. (Each GoogleTest program makes folders of its own:
# cmake/testsupport.h.) Called at the end of a folder's CMakeLists.txt.
function(kestrel_script_tests_user_folders)
  get_property(tests DIRECTORY PROPERTY TESTS)
  set(home ${CMAKE_BINARY_DIR}/testhome)
  foreach(t ${tests})
    set_property(TEST ${t} APPEND PROPERTY ENVIRONMENT_MODIFICATION
                 "XDG_DATA_HOME=set:${home}/data" "XDG_CACHE_HOME=set:${home}/cache"
                 "XDG_CONFIG_HOME=set:${home}/config" "XDG_STATE_HOME=set:${home}/state")
  endforeach()
endfunction()
