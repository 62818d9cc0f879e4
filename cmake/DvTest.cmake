# dv_add_test(NAME source... [LINUX source...] LIBS lib... [MAIN core|gui|widgets] [LABELS label...])
# One test executable per test file group, each GoogleTest case registered with CTest. MAIN picks
# the application object the tests run under (see tests/CMakeLists.txt): core by default, gui for
# tests that make pixmaps or icons, widgets for the window's tests. The test's own folder's
# headers and the shared helpers in tests/support are visible; anything else comes from LIBS.
# LABELS threads: the tests run more than one thread (the tsan preset runs those).
# LINUX: sources built only for Linux (they need a pseudo-terminal or POSIX calls); a test with
# nothing else is not built for Windows at all.
# Tests that draw need no display: every test runs on Qt's offscreen platform (the Windows
# build's under Wine too, but the system menu's, which needs a desktop).
function(dv_add_test name)
  cmake_parse_arguments(ARG "" "MAIN" "LIBS;LABELS;LINUX" ${ARGN})
  if(NOT WIN32)
    list(APPEND ARG_UNPARSED_ARGUMENTS ${ARG_LINUX})
  endif()
  if(NOT ARG_UNPARSED_ARGUMENTS)
    return()
  endif()
  if(NOT ARG_MAIN)
    set(ARG_MAIN core)
  endif()
  if(NOT TARGET tests_main_${ARG_MAIN})
    message(FATAL_ERROR "dv_add_test(${name}): MAIN is core, gui or widgets, not '${ARG_MAIN}'")
  endif()
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  dv_folder_headers(${name} PRIVATE)
  target_link_libraries(${name} PRIVATE
    ${ARG_LIBS} tests_support GTest::gtest GTest::gmock tests_main_${ARG_MAIN})
  # A cross build cannot run its tests to list them: scripts/windows runs each program whole
  # under Wine.
  if(NOT CMAKE_CROSSCOMPILING)
    gtest_discover_tests(${name}
      DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300 LABELS "${ARG_LABELS}")
  endif()
endfunction()
