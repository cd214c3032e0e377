# Helpers that keep each folder's CMakeLists.txt short.
#
# kd_library(<folder> [DIRS <dir>...] [DEPS <targets>...] [QT_DEPS <targets>...]
#            [INSTALLS <symbol>...])
#   Static libraries from every *.cpp of the folder (and of the extra
#   directories given, relative to it); sources are globbed so that adding a
#   file needs no edit here:
#     kd_<folder>     the model code, linking DEPS and no Qt: no Qt include folder
#                     reaches it, so a model file that includes a Qt header, or a
#                     header that does, fails to compile;
#     kd_<folder>_qt  the files that face the toolkit (names ending in NS or
#                     Controller, or holding "NS_"), linking kd_<folder>,
#                     kd_platform_qt, Qt Widgets and QT_DEPS; made only when the
#                     folder has such files.
#   INSTALLS: symbols of kd_<folder>_qt files that install their factories while
#   the program starts; every program linking kd_<folder>_qt keeps those files.
function(kd_library name)
  cmake_parse_arguments(KD "" "" "DIRS;DEPS;QT_DEPS;INSTALLS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(d ${KD_DIRS})
    file(GLOB more CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp)
    list(APPEND srcs ${more})
  endforeach()
  set(qt_srcs ${srcs})
  list(FILTER qt_srcs INCLUDE REGEX "/[^/]*(NS|NS_[^/]*|Controller)\\.cpp$")
  list(FILTER srcs EXCLUDE REGEX "/[^/]*(NS|NS_[^/]*|Controller)\\.cpp$")
  add_library(kd_${name} STATIC ${srcs})
  target_link_libraries(kd_${name} PUBLIC ${KD_DEPS} Threads::Threads)
  if(qt_srcs)
    add_library(kd_${name}_qt STATIC ${qt_srcs})
    target_link_libraries(kd_${name}_qt PUBLIC kd_${name} ${KD_QT_DEPS} kd_platform_qt Qt6::Widgets)
    foreach(sym ${KD_INSTALLS})
      target_link_options(kd_${name}_qt INTERFACE "LINKER:--undefined=${sym}")
    endforeach()
  endif()
endfunction()

# kd_tests(<folder> [NO_MAIN] [DEPS <targets>...] [ENV <VAR=value>...])
#   One GoogleTest executable kd_<folder>_tests from <folder>/tests/*.cpp, linked
#   with the shared test support (platform/testing).
#   NO_MAIN: the tests bring their own main (for instance to start a QApplication).
# The leak checker's settings for every test of a sanitizer build, the programs
# the tests start included: leaks inside system libraries are not reported.
set(KD_LSAN_OPTIONS "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan-suppressions.txt")

function(kd_tests name)
  cmake_parse_arguments(KD "NO_MAIN" "" "DEPS;ENV" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(kd_${name}_tests ${srcs})
  if(KD_NO_MAIN)
    target_link_libraries(kd_${name}_tests PRIVATE ${KD_DEPS} kd_testing GTest::gtest GTest::gmock)
  else()
    target_link_libraries(kd_${name}_tests PRIVATE ${KD_DEPS} kd_testing GTest::gtest GTest::gmock GTest::gtest_main)
  endif()
  target_compile_definitions(kd_${name}_tests PRIVATE
    KD_TESTDATA="${KD_TESTDATA}"
    KD_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    KD_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  set(home ${CMAKE_BINARY_DIR}/test-home/${name})
  file(MAKE_DIRECTORY ${home}/config ${home}/data ${home}/cache ${home}/runtime ${home}/tmp)
  file(CHMOD ${home}/runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  # Window tests run on one offscreen screen of a common laptop's size.
  set(env
    QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_SOURCE_DIR}/cmake/offscreen-screen.json
    HOME=${home}
    XDG_CONFIG_HOME=${home}/config
    XDG_DATA_HOME=${home}/data
    XDG_CACHE_HOME=${home}/cache
    XDG_RUNTIME_DIR=${home}/runtime
    TMPDIR=${home}/tmp
    KD_TESTDATA=${KD_TESTDATA}
    ${KD_ENV})
  if(KD_ASAN)
    # The program tests every allocation for null; let the sanitizer's allocator answer null too.
    list(APPEND env "ASAN_OPTIONS=allocator_may_return_null=1" "${KD_LSAN_OPTIONS}")
  endif()
  if(KD_WHOLE_BINARY_TESTS)
    # Every test of the folder in one process, as a developer runs the program:
    # each test must leave the process as it found it for the next one.
    add_test(NAME ${name}.whole_binary COMMAND kd_${name}_tests)
    set_tests_properties(${name}.whole_binary PROPERTIES ENVIRONMENT "${env}" LABELS whole_binary TIMEOUT 900)
  endif()
  gtest_discover_tests(kd_${name}_tests
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES
      TIMEOUT 300)
  # The environment is set by a script that ctest reads after the discovered
  # tests: gtest_discover_tests would split a list-valued ENVIRONMENT into
  # separate words and keep only its first variable.
  set(env_script ${CMAKE_CURRENT_BINARY_DIR}/kd_${name}_tests_env.cmake)
  file(WRITE ${env_script}
    "if(kd_${name}_tests_TESTS)\n"
    "  set_tests_properties(\${kd_${name}_tests_TESTS} PROPERTIES ENVIRONMENT [==[${env}]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${env_script})
endfunction()

# kd_bench(<name> <sources>... DEPS <targets>...)
#   A Google Benchmark executable bench_<name>; not part of ctest.
#   Built at -O3 in every build type: the plain-loop baselines of a bench face
#   kernels that carry -O3 (per file) and get the same flags.
#   KD_BENCH_TESTDATA names the folder of outside test files the build found.
function(kd_bench name)
  cmake_parse_arguments(KD "" "" "DEPS" ${ARGN})
  add_executable(bench_${name} ${KD_UNPARSED_ARGUMENTS})
  target_link_libraries(bench_${name} PRIVATE ${KD_DEPS} benchmark::benchmark)
  target_compile_options(bench_${name} PRIVATE -O3)
  target_compile_definitions(bench_${name} PRIVATE KD_BENCH_TESTDATA="${KD_TESTDATA}")
endfunction()

# kd_lazy_library(<name> LIBRARIES <library files or targets>... USERS <targets>...
#                  [TESTS <targets>...])
#   Programs whose property KD_LAZY_LIBRARIES is on open the LIBRARIES at the
#   first call of one of their functions, not at start: their USERS' calls go
#   through entries that cmake/lazy-stubs.sh writes from the USERS' archives (a
#   static library kd_lazy_<name>), and the libraries are not among the
#   program's needed libraries. Every other program (tests and benches, which
#   may call the libraries themselves) links the LIBRARIES as usual. The USERS
#   must not read the libraries' data (the script names any). The TESTS (those
#   that exist) call the USERS through the entries as the program does, and
#   link the LIBRARIES too for what they call themselves. Elsewhere than on
#   x86-64 every program links the LIBRARIES, and so does every program of a
#   sanitizer build: the undefined-behaviour checks of dynamic types read the
#   type information of the libraries' classes, which entries bound at first
#   call cannot give.
function(kd_lazy_library name)
  cmake_parse_arguments(KD "" "" "LIBRARIES;USERS;TESTS" ${ARGN})
  if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64" OR KD_ASAN)
    foreach(u ${KD_USERS})
      target_link_libraries(${u} INTERFACE ${KD_LIBRARIES})
    endforeach()
    return()
  endif()
  set(files)
  foreach(l ${KD_LIBRARIES})
    if(TARGET ${l})
      list(APPEND files $<TARGET_FILE:${l}>)
    else()
      list(APPEND files ${l})
    endif()
  endforeach()
  set(archives)
  foreach(u ${KD_USERS})
    list(APPEND archives $<TARGET_FILE:${u}>)
  endforeach()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/kd_lazy_${name}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/lazy-stubs.sh ${name} ${out} ${CMAKE_NM} ${CMAKE_OBJDUMP} ${files} -- ${archives}
    DEPENDS ${KD_USERS} ${CMAKE_SOURCE_DIR}/cmake/lazy-stubs.sh
    COMMENT "Entries of the ${name} libraries, bound at first call"
    VERBATIM)
  add_library(kd_lazy_${name} STATIC EXCLUDE_FROM_ALL ${out})
  target_link_libraries(kd_lazy_${name} PRIVATE kd_platform)
  set(lazy "$<BOOL:$<TARGET_PROPERTY:KD_LAZY_LIBRARIES>>")
  foreach(u ${KD_USERS})
    target_link_libraries(${u} INTERFACE "$<${lazy}:kd_lazy_${name}>")
    foreach(l ${KD_LIBRARIES})
      target_link_libraries(${u} INTERFACE "$<$<NOT:${lazy}>:${l}>")
    endforeach()
  endforeach()
  foreach(t ${KD_TESTS})
    if(TARGET ${t})
      set_target_properties(${t} PROPERTIES KD_LAZY_LIBRARIES ON)
      target_link_libraries(${t} PRIVATE ${KD_LIBRARIES})
    endif()
  endforeach()
endfunction()
