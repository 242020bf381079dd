# zd_static_program(<target>): links the program statically (see
# cmake/static_link.sh) in optimised builds. Sanitizer and fuzz builds need
# the shared sanitizer runtimes and stay dynamic.
function(zd_static_program target)
  if(ZD_SANITIZE OR ZD_FUZZ)
    return()
  endif()
  set_property(TARGET ${target} PROPERTY RULE_LAUNCH_LINK "${PROJECT_SOURCE_DIR}/cmake/static_link.sh")
endfunction()
