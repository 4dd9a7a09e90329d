# Fails when one of PROGRAMS (a list of executables) needs an OpenGL, GLX,
# EGL or SDL2 library, read from its dynamic section with READELF. Run by
# CTest as a script: cmake -DREADELF=... -DPROGRAMS=a;b -P headless_link.cmake
if(NOT PROGRAMS)
  message(FATAL_ERROR "no programs to check")
endif()
foreach(program IN LISTS PROGRAMS)
  execute_process(COMMAND ${READELF} -d ${program}
    OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${READELF} -d ${program} failed")
  endif()
  string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]*\\]" needed "${dynamic}")
  if(NOT needed)
    message(FATAL_ERROR "${program}: no NEEDED entries read")
  endif()
  foreach(entry IN LISTS needed)
    if(entry MATCHES "\\[(libGL|libOpenGL|libGLX|libEGL|libSDL2)[^]]*\\]")
      message(FATAL_ERROR "${program} needs ${CMAKE_MATCH_1}: ${entry}")
    endif()
  endforeach()
  list(LENGTH needed count)
  message(STATUS "${program}: ${count} libraries, none of them for a window or OpenGL")
endforeach()
