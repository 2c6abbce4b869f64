# vantrel_library(NAME DIR [LIBS ...]): one static library from every source below DIR.
# Sources are globbed so that adding a file needs no edit here.
function(vantrel_library name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  # A subfolder with its own CMakeLists.txt is a library of its own.
  file(GLOB_RECURSE nested CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(list_file ${nested})
    get_filename_component(nested_dir ${list_file} DIRECTORY)
    list(FILTER sources EXCLUDE REGEX "^${nested_dir}/")
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
  endif()
endfunction()

# vantrel_unity_tests(TARGET): a test program's sources are compiled a few at a time, as one:
# most of a test file's time goes to the headers it shares with its neighbours (GoogleTest,
# asio, wx), and that halves the test programs' build from an empty cache. The libraries
# under test are still compiled a file at a time, so each of their headers is seen to stand
# on its own.
function(vantrel_unity_tests target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON)
endfunction()

# vantrel_tests(NAME [THREADED] [LIBS ...]): one GoogleTest program from every *.cpp of the
# current test folder; each test becomes its own ctest entry. THREADED programs hold tests of
# concurrency: they are the ones the ThreadSanitizer build makes and runs (label "tsan").
function(vantrel_tests name)
  cmake_parse_arguments(ARG "THREADED" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  if(VANTREL_TSAN AND NOT ARG_THREADED)
    return()
  endif()
  set(labels "")
  if(ARG_THREADED)
    set(labels tsan)
    # What the ThreadSanitizer build makes: these programs and what they need, not the rest.
    set_property(GLOBAL APPEND PROPERTY VANTREL_THREADED_TESTS ${name})
  endif()
  add_executable(${name} ${sources})
  vantrel_unity_tests(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vantrel_testpaths GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300 LABELS "${labels}")
endfunction()

# vantrel_program(NAME SOURCES... LIBS ...): a program in the program folder (build/bin),
# beside settings.txt, the decoder library and the "ffmpeg" subfolder.
function(vantrel_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VANTREL_PROGRAM_DIR})
endfunction()

# Adds every subfolder of the current folder that has a CMakeLists.txt, so that a new
# tool, test folder or benchmark needs no edit of its parent.
function(vantrel_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child ${children})
    if(EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# vantrel_real_children(TARGET [LOCKS ...] [LABELS ...]): every test of TARGET starts real
# children (ffmpeg, the browser, the program itself). They run one at a time among themselves
# (lock "real_children", besides LOCKS): on two cores two of them side by side starve each
# other's children past any sound bound. Their label "children" (besides LABELS, which replace
# the ones given at discovery) lets the sanitizer builds leave them to the normal build (the
# ASan+UBSan build does not even build them). The
# discovered tests exist only when ctest runs, so the properties are set from there.
function(vantrel_real_children target)
  cmake_parse_arguments(ARG "" "" "LOCKS;LABELS" ${ARGN})
  if(NOT TARGET ${target})
    return()
  endif()
  list(APPEND ARG_LOCKS real_children)
  list(APPEND ARG_LABELS children)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_children.cmake)
  # A program that was not built stands as one failing test; it keeps the label, so the
  # sanitizer build, which does not build these programs, leaves it out too.
  file(WRITE ${file} "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES"
                     " RESOURCE_LOCK \"${ARG_LOCKS}\" LABELS \"${ARG_LABELS}\")\n"
                     "else()\n  set_tests_properties(${target}_NOT_BUILT PROPERTIES LABELS \"${ARG_LABELS}\")\n"
                     "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
  if(VANTREL_SANITIZE)
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
endfunction()
