# dv_add_test(NAME source... LIBS lib... [LABELS label...])
# One test executable per test file group, each GoogleTest case registered with CTest.
# LABELS threads: the tests run more than one thread (the tsan preset runs those).
# Widget tests need no display: every test runs on Qt's offscreen platform.
function(dv_add_test name)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock tests_main)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300 LABELS "${ARG_LABELS}")
endfunction()
