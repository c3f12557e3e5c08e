# Helpers that keep each folder's build description to one line. Sources are
# gathered per folder so that adding a unit never means editing a shared list.

# kt7_add_library(<target> <folder;folder...> <dependencies...>)
function(kt7_add_library target folders)
  set(sources)
  foreach(folder IN LISTS folders)
    file(GLOB folder_sources CONFIGURE_DEPENDS
         ${PROJECT_SOURCE_DIR}/${folder}/*.cpp ${PROJECT_SOURCE_DIR}/${folder}/*.h)
    list(APPEND sources ${folder_sources})
  endforeach()
  if(NOT sources)
    # A folder whose units have not arrived yet still yields a linkable target.
    set(placeholder ${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp)
    file(WRITE ${placeholder} "")
    list(APPEND sources ${placeholder})
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARGN})
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE CXX)
endfunction()

# kt7_add_link_check(<library>)
# A program that links the whole library with nothing above it: a reference
# into a layer above fails the build.
function(kt7_add_link_check library)
  add_executable(${library}_link_check ${PROJECT_SOURCE_DIR}/cmake/link_check_main.cpp)
  target_link_libraries(${library}_link_check PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${library}>")
  target_link_options(${library}_link_check PRIVATE -Wl,--no-undefined)
endfunction()

# kt7_add_test(<target> <label> <folder> <libraries...>)
# One test executable per folder of tests/, its cases registered with CTest
# under the module's label.
function(kt7_add_test target label folder)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources} ${CMAKE_CURRENT_SOURCE_DIR}/test_process.cpp)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main GTest::gmock)
  # Windows are tested headless. Per-case registration gives readable CTest
  # output; sanitizer builds register the executable in KT7_TEST_SHARDS
  # shards instead (each runs every n-th case), since starting an
  # instrumented process per case costs more than the cases, while one
  # process per executable would leave all but one core idle behind the
  # longest executable.
  if(KT7_TEST_PER_CASE)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS ${label} ENVIRONMENT QT_QPA_PLATFORM=offscreen)
  elseif(KT7_TEST_SHARDS GREATER 1)
    math(EXPR last "${KT7_TEST_SHARDS} - 1")
    foreach(shard RANGE ${last})
      add_test(NAME ${target}_${shard} COMMAND ${target})
      set_tests_properties(${target}_${shard} PROPERTIES LABELS ${label}
                           ENVIRONMENT "QT_QPA_PLATFORM=offscreen;GTEST_TOTAL_SHARDS=${KT7_TEST_SHARDS};GTEST_SHARD_INDEX=${shard}")
    endforeach()
  else()
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES LABELS ${label}
                         ENVIRONMENT QT_QPA_PLATFORM=offscreen)
  endif()
endfunction()
