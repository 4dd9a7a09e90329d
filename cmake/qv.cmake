# Helpers shared by the per-folder build files: unit-test and fuzz targets.

# qv_test(NAME [GL] SOURCES file... LIBS lib...): one GoogleTest executable
# per module, registered with CTest. Tests find the source tree's fixtures
# through QV_SOURCE_DIR and the generated game folder through QV_GAME_DIR.
# GL marks a test that opens a window or starts the game: it and the game
# processes it starts keep the leak check, with the suppressions of the
# desktop libraries that the window layer loads. Such a test also links the
# window library and OpenGL itself (the libraries link neither), so that it
# can read pixels back directly.
function(qv_test name)
  if(NOT QV_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "GL" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    QV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QV_GAME_DIR="${QV_GAME_DIR}"
    QV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(T_GL)
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/gl_test_options.cpp)
    target_link_libraries(${name} PRIVATE kobl OpenGL::GL)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "KOBL_OPTIONS=[msgbox:off]")
endfunction()

# qv_fuzz(NAME SOURCE file LIBS lib...): a libFuzzer target, built only in the
# clang fuzz build (QV_FUZZ=ON). Every one joins the target fuzz_all, which
# tools/run-fuzz.sh builds instead of the whole tree (no game, no data).
if(QV_FUZZ)
  add_custom_target(fuzz_all)
endif()
function(qv_fuzz name)
  if(NOT QV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(fuzz_all ${name})
endfunction()
