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
