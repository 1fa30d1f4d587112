# Shared build helpers.

# tavrix_add_library(NAME DIR [EXCLUDE sub ...] [DEPS ...]): a static library of every .cpp
# in DIR and its sub-folders, except the sub-folders named after EXCLUDE (libraries of their own).
function(tavrix_add_library name dir)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  foreach(sub ${ARG_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "^${dir}/${sub}/")
  endforeach()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
endfunction()

# tavrix_add_tests(DIR LIBS ...): one test program per .cpp in tests/DIR and its sub-folders
# (which mirror the library's), so that each behaviour builds and fails on its own.
function(tavrix_add_tests dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${dir}/*.cpp)
  foreach(src ${srcs})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${src})
    string(REGEX REPLACE "\\.cpp$" "" rel ${rel})
    string(REPLACE "/" "_" rel ${rel})
    set(exe test_${rel})
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE ${ARGN} tavrix_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
  endforeach()
endfunction()
