# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) once the packages' files are installed, and stripped,
# in its staging folder: takes the compiler's .comment (and the .note section) out of every
# ELF file, as Debian's own tools do; nothing at run time reads them (lintian's
# binary-has-unneeded-section).
if(NOT CPACK_STRIP_FILES)
  return()
endif()
if(NOT CPACK_OBJCOPY_EXECUTABLE)
  message(FATAL_ERROR "strip-comments: no objcopy to strip the binaries with")
endif()
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file IN LISTS staged)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")  # "\x7fELF"
    execute_process(COMMAND "${CPACK_OBJCOPY_EXECUTABLE}" --remove-section=.comment
                            --remove-section=.note "${file}"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
