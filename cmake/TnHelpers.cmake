# tn_add_tests(NAME <target> SOURCES <files...> LIBS <libs...> [QT])
# One test executable per layer, every test registered with CTest.
function(tn_add_tests)
  cmake_parse_arguments(T "QT" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # The programs the tests start find the shipped language files next to them; a fixed
  # locale keeps their texts English whatever the developer's session speaks.
  set(env "TN_TEST_BIN=${TN_BIN_DIR}" "QT_QPA_PLATFORM=offscreen" "LC_ALL=C.UTF-8")
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300)
endfunction()
