# gd_library(NAME DIR [NO_UNITY] [DEPS lib...]) builds every *.cpp/*.c under DIR (not
# recursing into sub-folders that are libraries of their own) into the static
# library gd_NAME. New source files are picked up without editing CMake. With
# GD_UNITY_LIBRARIES the library compiles in unity batches (see the top-level
# CMakeLists.txt for what batches ask of a file); NO_UNITY compiles its files
# one by one.
function(gd_library name)
  cmake_parse_arguments(ARG "NO_UNITY" "" "DEPS;SUBDIRS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(sub IN LISTS ARG_SUBDIRS)
    file(GLOB_RECURSE more CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.c)
    list(APPEND sources ${more})
  endforeach()
  if(sources)
    add_library(gd_${name} STATIC ${sources})
    target_include_directories(gd_${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(gd_${name} PUBLIC ${ARG_DEPS})
    if(GD_UNITY_LIBRARIES AND NOT ARG_NO_UNITY)
      set_target_properties(gd_${name} PROPERTIES UNITY_BUILD ON)
    endif()
  else()
    add_library(gd_${name} INTERFACE)
    target_include_directories(gd_${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(gd_${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# gd_test_suite(NAME [NO_UNITY] DEPS...) builds tests/DIR/*.cpp into one GoogleTest
# binary and registers its cases with CTest in groups (cmake/GTestGroups.cmake):
# one test per suite of cases, a suite of more than GD_TEST_GROUP_SIZE cases
# split into numbered groups.
set(GD_TEST_GROUP_SIZE 8 CACHE STRING "Most GoogleTest cases that CTest runs in one process")
function(gd_test_suite name)
  cmake_parse_arguments(ARG "NO_UNITY" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  # Test files spend most of their compile time reading GoogleTest and the
  # standard headers: batches read them once per GD_UNITY_BATCH_SIZE files.
  if(GD_UNITY_TESTS AND NOT ARG_NO_UNITY)
    set_target_properties(test_${name} PROPERTIES UNITY_BUILD ON)
  endif()
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} gd_testsupport gd_testmain GTest::gtest GTest::gmock)
  # Exported symbols let crash reports name functions.
  set_target_properties(test_${name} PROPERTIES ENABLE_EXPORTS ON)
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/test_${name}_groups.cmake)
  add_custom_command(TARGET test_${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND}
            -D TEST_EXECUTABLE=$<TARGET_FILE:test_${name}>
            -D CTEST_FILE=${ctest_file}
            -D WORKING_DIR=${CMAKE_CURRENT_SOURCE_DIR}
            "-DTEST_ENV=GD_BIN_DIR=${CMAKE_BINARY_DIR}/bin|GD_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}/data|GD_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
            -D MAX_GROUP=${GD_TEST_GROUP_SIZE}
            -D GROUP_TIMEOUT=600
            -P ${PROJECT_SOURCE_DIR}/cmake/GTestGroups.cmake
    BYPRODUCTS ${ctest_file}
    VERBATIM)
  # CTest reads the groups when it starts; before the binary is built a
  # stand-in test says so.
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/test_${name}_include.cmake
       "if(EXISTS \"${ctest_file}\")\n"
       "  include(\"${ctest_file}\")\n"
       "else()\n"
       "  add_test(test_${name}_NOT_BUILT test_${name}_NOT_BUILT)\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/test_${name}_include.cmake)
endfunction()
