# cmake -DFROM=<game folder> -DTO=<game folder> -P copy_data.cmake: copies the
# sample data of one build's game folder into another's, leaving out the
# game executable (each build puts its own there).
file(GLOB_RECURSE files RELATIVE ${FROM} ${FROM}/*)
foreach(f ${files})
  if(f STREQUAL "quorvel")
    continue()
  endif()
  get_filename_component(dir ${TO}/${f} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  file(COPY_FILE ${FROM}/${f} ${TO}/${f} ONLY_IF_DIFFERENT)
endforeach()
