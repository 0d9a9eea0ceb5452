# Build speed: CI may have two cores and builds from scratch, and the tree has many test executables.

# The linker: mold, else lld, else the compiler's default. Every test executable links the objects of the
# app modules it names, so links are many and large.
option(PLUMO_FAST_LINKER "Link with mold or lld when one is installed" ON)
if(PLUMO_FAST_LINKER)
  include(CheckLinkerFlag)
  foreach(linker mold lld)
    check_linker_flag(CXX -fuse-ld=${linker} PLUMO_HAS_LINKER_${linker})
    if(PLUMO_HAS_LINKER_${linker})
      add_link_options(-fuse-ld=${linker})
      break()
    endif()
  endforeach()
endif()

# Unity builds: a target's sources compile in batches, so the heavy headers they share (the app state,
# the bridge's function table, JSON, GoogleTest) are parsed and their templates instantiated once per
# batch instead of once per file. Targets edited one file at a time opt out (plumo_no_unity_build).
option(PLUMO_UNITY_BUILD "Compile each target's sources in batches" ON)
set(CMAKE_UNITY_BUILD ${PLUMO_UNITY_BUILD})
set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
option(PLUMO_UNITY_ONCE "A build made once: batch also the state hub and most static libraries" OFF)

# plumo_unity_alone(TARGET FILE...): sources of TARGET (paths from the source root) that define the same
# internal names as a neighbour in their batch, so they compile on their own. Called once the target exists.
function(plumo_unity_alone target)
  foreach(file ${ARGN})
    if(NOT TARGET ${target})
      return()
    endif()
    set_source_files_properties(${CMAKE_SOURCE_DIR}/${file} TARGET_DIRECTORY ${target}
      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

# The tests' own sources compile at -O1: half the compile time of -O2 for code that runs briefly, while
# the code under test keeps the build type's flags.
set(PLUMO_TEST_OPTIMIZATION -O1 CACHE STRING "Optimisation flag for the tests' own sources (empty: the build type's)")

# Where the build type's flags optimise less (CI: -O1, a fifth less compile time than -O2 for the screens,
# state and presenters), the code whose speed the tests feel keeps this flag: the engine and the script VM.
# (The app modules share one precompiled header, which GCC may crash on under another -O level.)
set(PLUMO_HOT_OPTIMIZATION "" CACHE STRING "Optimisation flag for the engine and the script VM (empty: the build type's)")

# In a batch every source is an included file, and GCC warns of fixtures in anonymous namespaces as it
# would in a header shared between objects; a batch is one object, so the warning does not apply.
target_compile_options(plumo_warnings INTERFACE
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<BOOL:$<TARGET_PROPERTY:UNITY_BUILD>>>:-Wno-subobject-linkage>)

# Precompiled headers: GoogleTest, JSON and the standard headers that most sources include are compiled
# once for all the tests and once for all the app modules (each kind shares its flags), instead of once
# per batch. A precompiled header that does not fit a target's flags is ignored by the compiler, which
# then reads the headers as usual. Off by default so that switching it in an existing build is a choice
# (every test and app module recompiles); scripts/build.sh turns it on for the builds it configures.
option(PLUMO_PCH "Precompile the headers that the tests and the app modules share" OFF)
set(PLUMO_PCH_COMMON <nlohmann/json.hpp> <algorithm> <atomic> <chrono> <filesystem> <functional> <future>
  <map> <memory> <mutex> <optional> <set> <string> <thread> <vector>)

# plumo_shared_pch(TARGET HOST KIND LIBS...): TARGET uses the precompiled header of HOST, made on first
# use as a target of KIND (EXECUTABLE or OBJECT, so position-independence flags match its users) that
# links LIBS. Tests pass their optimisation flag in PLUMO_PCH_OPTIONS.
function(plumo_shared_pch target host kind)
  if(NOT PLUMO_PCH)
    return()
  endif()
  if(NOT TARGET ${host})
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/pch/${host}.cpp CONTENT "int main() { return 0; }\n")
    if(kind STREQUAL "EXECUTABLE")
      add_executable(${host} ${CMAKE_BINARY_DIR}/pch/${host}.cpp)
    else()
      add_library(${host} OBJECT ${CMAKE_BINARY_DIR}/pch/${host}.cpp)
    endif()
    target_link_libraries(${host} PRIVATE ${ARGN})
    target_compile_options(${host} PRIVATE ${PLUMO_PCH_OPTIONS})
    target_precompile_headers(${host} PRIVATE ${PLUMO_PCH_HEADERS})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${host})
endfunction()
