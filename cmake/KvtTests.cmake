# Every <dir>/tests/<name>_test.cpp is one test program and one CTest entry.
# Files named *_gui_test.cpp drive Qt widgets: they run offscreen and carry the
# label "gui" (the sanitizer run leaves them out).
function(kvt_add_tests dir)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS "${dir}/tests/*_test.cpp")
  foreach(src ${tests})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} kvttestsupport GTest::gtest GTest::gmock GTest::gtest_main)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 900)
    if(name MATCHES "_gui_test$")
      # Offscreen unless QT_QPA_PLATFORM names another platform (the
      # run on an X server): the tests' main chooses.
      set_tests_properties(${name} PROPERTIES LABELS gui)
    endif()
  endforeach()
endfunction()
