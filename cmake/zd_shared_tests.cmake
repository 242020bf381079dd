# The sanitizer build makes the project's libraries shared libraries: its two
# hundred test programs then load one copy of each instead of each re-linking
# the static archives (85-165 MB per program with the sanitizers, 14 GB in
# all). The release build (what an installation runs) and the fuzz build keep
# static libraries.
#
# Module programs start for every request and must announce themselves within
# two seconds. Measured under the sanitizers on a loaded machine, the demo
# product module starts as fast with the project's nine shared libraries as
# with its archives (about 230 ms either way; the sanitizer runtime's own
# start is most of it), so they link the shared libraries too.
#
# -DZD_SHARED_TEST_LIBS=OFF links the sanitizer build statically, as before.
option(ZD_SHARED_TEST_LIBS "Sanitizer build: the project's libraries as shared libraries" ON)
if(ZD_SANITIZE AND NOT ZD_FUZZ AND ZD_SHARED_TEST_LIBS)
  # The programs find the libraries through the build tree's RPATH, which
  # CMake writes into every program it links; nothing here is installed.
  set(BUILD_SHARED_LIBS ON)
endif()
