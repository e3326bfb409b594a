# Helpers shared by every folder's CMakeLists.
#
# zel_library(NAME [DEPS ...]): one library per subsystem folder, made of
# every .cpp below the folder except tests/, tools/ and main.cpp files, so a
# new source file needs no edit here.
function(zel_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER sources EXCLUDE REGEX "/tests/")
  list(FILTER sources EXCLUDE REGEX "/tools/")
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  # A sub-folder whose own CMakeLists.txt makes a library (zel_library or
  # add_library) keeps its sources to itself; other sub-folders with a
  # CMakeLists.txt (programs, tests) still give their sources to this one.
  file(GLOB_RECURSE subprojects CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(sub ${subprojects})
    file(STRINGS ${sub} makes_library REGEX "^[ \t]*(zel_library|add_library)[ \t]*\\(")
    if(makes_library)
      get_filename_component(subdir ${sub} DIRECTORY)
      list(FILTER sources EXCLUDE REGEX "^${subdir}/")
    endif()
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# zel_fault_points(TARGET): the kill points in TARGET's own sources fire
# (when the build has ZEL_FAULT_POINTS; otherwise they compile to nothing).
function(zel_fault_points target)
  if(ZEL_FAULT_POINTS)
    target_compile_definitions(${target} PRIVATE ZEL_FAULT_POINTS)
  endif()
endfunction()

# zel_tests(NAME [DEPS ...] [LABELS ...]): one GoogleTest program made of
# tests/*.cpp of the folder, registered with CTest test by test (with the
# CTest labels given).
function(zel_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
  if(NOT ZEL_TESTS)
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE ZEL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(labels)
  if(ARG_LABELS)
    set(labels LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300 ${labels})
endfunction()

# zel_tools(LIBRARY): every tools/<name>.cpp of the folder becomes a program
# named <name> with '_' turned into '-' (tools/nfe_write.cpp -> nfe-write).
function(zel_tools library)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tools/*.cpp)
  foreach(source ${sources})
    get_filename_component(stem ${source} NAME_WE)
    string(REPLACE "_" "-" program ${stem})
    add_executable(${program} ${source})
    target_link_libraries(${program} PRIVATE ${library})
  endforeach()
endfunction()

# zel_embed_text(TARGET INPUT HEADER NAMESPACE FUNCTION): adds to TARGET a
# source generated at build time whose FUNCTION (declared in HEADER)
# answers the text of INPUT as a std::string_view.
function(zel_embed_text target input header namespace function)
  get_filename_component(stem ${input} NAME_WE)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded_${stem}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DHEADER=${header}
            -DNAMESPACE=${namespace} -DFUNCTION=${function} -P ${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake
    DEPENDS ${input} ${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake
    COMMENT "Embedding ${input}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
