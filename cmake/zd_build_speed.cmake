# What keeps the sanitizer and fuzz builds short on a machine without a
# compiler cache (a fresh CI runner with two cores). The release build is left
# as it is: it is built once per install and links its programs statically.
include(CheckLinkerFlag)

if(ZD_SANITIZE OR ZD_FUZZ)
  # Unity batches: the heavy shared headers (nlohmann-json, the standard
  # library) and their template instantiations are compiled once per batch
  # instead of once per file. -DCMAKE_UNITY_BUILD=OFF turns it off, e.g. to
  # check that a file still compiles on its own.
  if(NOT DEFINED CMAKE_UNITY_BUILD)
    set(CMAKE_UNITY_BUILD ON)
  endif()
  if(NOT DEFINED CMAKE_UNITY_BUILD_BATCH_SIZE)
    set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
  endif()

  # lld links the two hundred test programs (50 MB each with the sanitizers)
  # in half the time of the default linker.
  check_linker_flag(CXX "-fuse-ld=lld" ZD_HAVE_LLD)
  if(ZD_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# zd_unity_exclude(<folder> <file> ...): files of <folder> that compile on
# their own rather than in a unity batch, either because they clash with a
# neighbour in one translation unit, or because they alone take minutes
# (Boost.Beast) and would hold a whole batch back on the critical path.
function(zd_unity_exclude folder)
  foreach(f ${ARGN})
    set_source_files_properties(${PROJECT_SOURCE_DIR}/${folder}/${f}
      DIRECTORY ${PROJECT_SOURCE_DIR}/${folder}
      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()
