# Shared build helpers.

# tavrix_add_library(NAME DIR [EXCLUDE sub ...] [DEPS ...]): a library (static unless
# TAVRIX_SHARED_LIBS) of every .cpp in DIR and its sub-folders, except the sub-folders named
# after EXCLUDE (libraries of their own).
function(tavrix_add_library name dir)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  foreach(sub ${ARG_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "^${dir}/${sub}/")
  endforeach()
  if(TAVRIX_SHARED_LIBS)
    add_library(${name} SHARED ${srcs})
  else()
    add_library(${name} STATIC ${srcs})
  endif()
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

# tavrix_quiet_juce_sources(TARGET ...): JUCE compiles its module sources as main files of the
# targets that link its modules (and the VST3 wrapper from a corrected copy in the build tree),
# where system-header rules do not reach. They are third-party code: their warnings are off, so
# that a build shows this project's warnings only.
function(tavrix_quiet_juce_sources)
  get_target_property(juce_dir juce_core INTERFACE_JUCE_MODULE_PATH)
  file(GLOB juce_sources "${juce_dir}/juce_*/juce_*.cpp" "${juce_dir}/juce_*/juce_*.c")
  file(GLOB fixed_sources "${CMAKE_BINARY_DIR}/deliverables/juce-*/*.cpp")
  foreach(target ${ARGN})
    set_source_files_properties(${juce_sources} ${fixed_sources} TARGET_DIRECTORY ${target}
                                PROPERTIES COMPILE_OPTIONS -w)
  endforeach()
endfunction()
