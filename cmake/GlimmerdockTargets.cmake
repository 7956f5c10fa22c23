# gd_unity_batches(TARGET) compiles TARGET's C++ sources of the source tree in
# batches of GD_UNITY_BATCH_SIZE: one generated file per batch that includes
# its members by paths relative to itself. CMake's own unity files include
# absolute paths, which the compiler cache hashes, so a clone in another
# folder would compile every batch again. Runs deferred, at the end of the
# folder's CMakeLists.txt, so that the properties set there count: a source
# with SKIP_UNITY_BUILD_INCLUSION, COMPILE_OPTIONS or COMPILE_DEFINITIONS, and
# a generated one, compiles alone (as CMake's unity build has it).
function(gd_unity_batches target)
  get_target_property(sources ${target} SOURCES)
  set(batch_dir ${CMAKE_CURRENT_BINARY_DIR}/gd_unity)
  set(members "")
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE OUTPUT_VARIABLE path)
    get_source_file_property(skip ${source} SKIP_UNITY_BUILD_INCLUSION)
    get_source_file_property(options ${source} COMPILE_OPTIONS)
    get_source_file_property(definitions ${source} COMPILE_DEFINITIONS)
    get_source_file_property(generated ${source} GENERATED)
    if(NOT path MATCHES "\\.cpp$" OR skip OR options OR definitions OR generated)
      continue()
    endif()
    list(APPEND members ${path})
  endforeach()
  list(LENGTH members count)
  set(index 0)
  set(batch 0)
  set(text "")
  foreach(path IN LISTS members)
    file(RELATIVE_PATH relative ${batch_dir} ${path})
    string(APPEND text "#include \"${relative}\"\n")
    set_source_files_properties(${path} PROPERTIES HEADER_FILE_ONLY ON)
    math(EXPR index "${index} + 1")
    math(EXPR in_batch "${index} % ${GD_UNITY_BATCH_SIZE}")
    if(in_batch EQUAL 0 OR index EQUAL count)
      # Written only when the text changes, so a new configure rebuilds nothing.
      set(file ${batch_dir}/${target}_${batch}.cpp)
      file(CONFIGURE OUTPUT ${file} CONTENT "/* generated: one compile of several sources */\n${text}")
      target_sources(${target} PRIVATE ${file})
      math(EXPR batch "${batch} + 1")
      set(text "")
    endif()
  endforeach()
endfunction()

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
    if(GD_UNITY_LIBRARIES AND NOT ARG_NO_UNITY AND NOT GD_UNITY_BUILD)
      # The name is written into the deferred call now (its arguments are
      # otherwise read when it runs).
      cmake_language(EVAL CODE "cmake_language(DEFER CALL gd_unity_batches [[gd_${name}]])")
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
  if(GD_UNITY_TESTS AND NOT ARG_NO_UNITY AND NOT GD_UNITY_BUILD)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL gd_unity_batches [[test_${name}]])")
  endif()
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} gd_testsupport gd_testmain GTest::gtest GTest::gmock)
  # The JACK client library main() puts first on LD_LIBRARY_PATH.
  add_dependencies(test_${name} gd_nojack)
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
