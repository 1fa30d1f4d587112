# Shared build helpers.

# tavrix_add_library(NAME DIR [DEPS ...]): a static library of every .cpp in DIR.
function(tavrix_add_library name dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
endfunction()

# tavrix_add_tests(DIR LIBS ...): one test program per .cpp in tests/DIR, so that each
# behaviour builds and fails on its own.
function(tavrix_add_tests dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${dir}/*.cpp)
  string(REPLACE "/" "_" prefix ${dir})
  foreach(src ${srcs})
    get_filename_component(stem ${src} NAME_WE)
    set(exe test_${prefix}_${stem})
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE ${ARGN} tavrix_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
  endforeach()
endfunction()
