# plumo_engine_module(NAME SOURCES ... [LIBS ...]) builds one engine module as an object
# library and registers it to be linked into Corvisk.so.
function(plumo_engine_module name)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT M_SOURCES)
    return()  # a module folder with no sources yet
  endif()
  add_library(${name} OBJECT ${M_SOURCES})
  target_link_libraries(${name} PUBLIC plumo_engine_common ${M_LIBS} PRIVATE plumo_warnings)
  set_property(GLOBAL APPEND PROPERTY PLUMO_ENGINE_MODULES ${name})
endfunction()

# plumo_app_module(NAME SOURCES ... [LIBS ...]): one app folder as an object library linked into Velmara.
function(plumo_app_module name)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT M_SOURCES)
    return()
  endif()
  add_library(${name} OBJECT ${M_SOURCES})
  target_link_libraries(${name} PUBLIC velmara_core ${M_LIBS} PRIVATE plumo_warnings)
  set(PLUMO_PCH_HEADERS ${PLUMO_PCH_COMMON})
  plumo_shared_pch(${name} velmara_pch OBJECT velmara_core plumo_warnings)
  set_property(GLOBAL APPEND PROPERTY PLUMO_APP_MODULES ${name})
endfunction()

# App modules are object libraries, whose objects reach only a target that lists them itself; this
# adds every object library that the listed ones link, so a test naming velmara_state gets them all.
function(plumo_object_closure out)
  set(todo ${ARGN})
  set(seen "")
  while(todo)
    list(POP_FRONT todo lib)
    if(NOT TARGET ${lib} OR lib IN_LIST seen)
      continue()
    endif()
    get_target_property(type ${lib} TYPE)
    if(NOT type STREQUAL "OBJECT_LIBRARY")
      continue()
    endif()
    list(APPEND seen ${lib})
    get_target_property(deps ${lib} LINK_LIBRARIES)
    if(deps)
      list(APPEND todo ${deps})
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# plumo_test(NAME SOURCES ... [LIBS ...] [LABELS ...] [PROPERTIES ...]) builds one GoogleTest binary and
# registers its tests; PROPERTIES are CTest properties (e.g. RESOURCE_LOCK x_display).
function(plumo_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  plumo_object_closure(objects ${T_LIBS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ${objects} plumo_test_support GTest::gtest GTest::gmock GTest::gtest_main plumo_warnings)
  set(PLUMO_PCH_OPTIONS ${PLUMO_TEST_OPTIMIZATION})
  if(PLUMO_PCH)
    # The GTK flags of most tests bring -pthread; the shared precompiled header needs the same thread
    # macros in every test. GCC 12 loses the system-header mark of precompiled locations, so its known
    # false -Warray-bounds and -Wstringop-overflow on std::string concatenation would show in the tests' build.
    list(APPEND PLUMO_PCH_OPTIONS -pthread -Wno-array-bounds -Wno-stringop-overflow)
  endif()
  target_compile_options(${name} PRIVATE ${PLUMO_PCH_OPTIONS})
  set(PLUMO_PCH_HEADERS <gtest/gtest.h> ${PLUMO_PCH_COMMON})
  plumo_shared_pch(${name} plumo_test_pch EXECUTABLE plumo_test_support GTest::gtest plumo_warnings)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # As plumo_shell does: without it OpenBLAS starts a spinning thread per core in every process
  # that holds the engine, which the engine never uses (it keeps its products on the calling thread).
  set(props TIMEOUT ${T_TIMEOUT} ENVIRONMENT OPENBLAS_NUM_THREADS=1 ${T_PROPERTIES})
  # A fresh build has no test timings yet, so CTest would start tests in the order they are listed:
  # the long ones (the slow figures, the journeys, which mostly wait on their own display) go first,
  # so that the short ones fill the cores beside them instead of one long test ending the run alone.
  # Window tests that share the one display (RESOURCE_LOCK x_display) run one at a time: started next,
  # they run beside the short ones rather than one after another at the end.
  if("slow" IN_LIST T_LABELS)
    list(APPEND props COST 1000)
  elseif("journey" IN_LIST T_LABELS)
    list(APPEND props COST 100)
  elseif("x_display" IN_LIST T_PROPERTIES)
    list(APPEND props COST 10)
  endif()
  # Test names leave out the parameter's printed value: for a struct that is its bytes, pointers
  # included, so the name would change from one build to the next.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES ${props})
  if(T_LABELS)
    # A list passed through the discovery's PROPERTIES loses its separators ("journey;slow" would
    # become the label "journey" and a property "slow"), so the labels go on the discovered tests
    # from a script of their own, read after the discovery's.
    set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${labels_file} "foreach(test IN LISTS ${name}_TESTS)\n"
                              "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${T_LABELS}\")\n"
                              "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
  endif()
endfunction()

# plumo_bench(NAME SOURCES ... [LIBS ...]) builds one Google Benchmark binary.
function(plumo_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  plumo_object_closure(objects ${B_LIBS})
  target_link_libraries(${name} PRIVATE ${B_LIBS} ${objects} benchmark::benchmark benchmark::benchmark_main plumo_warnings)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
endfunction()

# plumo_fuzz(NAME SOURCES ... [SECONDS n] [FLAGS ...]): a libFuzzer binary built with clang++ when
# it is installed (the main build may be g++), plus a bounded CTest run of it.
find_program(PLUMO_CLANGXX NAMES clang++ clang++-14)
set(PLUMO_FUZZ_DEBUG_INFO ON CACHE BOOL "Fuzz binaries carry debug info (line numbers in sanitizer reports)")
set(PLUMO_FUZZ_SECONDS 0 CACHE STRING "Caps every fuzz run's budget in seconds (0: each run's own)")
# A run's budget: its own, or the cap when that is shorter.
function(plumo_fuzz_budget out seconds)
  if(PLUMO_FUZZ_SECONDS GREATER 0 AND seconds GREATER PLUMO_FUZZ_SECONDS)
    set(seconds ${PLUMO_FUZZ_SECONDS})
  endif()
  set(${out} ${seconds} PARENT_SCOPE)
endfunction()
function(plumo_fuzz name)
  cmake_parse_arguments(F "" "SECONDS" "SOURCES;FLAGS" ${ARGN})
  if(NOT PLUMO_CLANGXX)
    message(STATUS "clang++ not found: fuzz target ${name} skipped")
    return()
  endif()
  if(NOT F_SECONDS)
    set(F_SECONDS 30)
  endif()
  plumo_fuzz_budget(F_SECONDS ${F_SECONDS})
  set(out ${CMAKE_BINARY_DIR}/fuzz/${name})
  set(debug_info)
  if(PLUMO_FUZZ_DEBUG_INFO)
    set(debug_info -g)
  endif()
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/fuzz
    COMMAND ${PLUMO_CLANGXX} -std=c++20 -O1 ${debug_info} -fsanitize=fuzzer,address,undefined
            -I${CMAKE_SOURCE_DIR} ${F_FLAGS} ${F_SOURCES} -o ${out} -MD -MF ${out}.d
    DEPENDS ${F_SOURCES}
    DEPFILE ${out}.d
    COMMENT "Building fuzz target ${name}")
  add_custom_target(${name} ALL DEPENDS ${out})
  add_test(NAME ${name} COMMAND ${out} -max_total_time=${F_SECONDS} -rss_limit_mb=2048 -print_final_stats=0)
  set_tests_properties(${name} PROPERTIES TIMEOUT 120 LABELS fuzz)
endfunction()
