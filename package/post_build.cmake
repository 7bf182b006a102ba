# After CPack made a package (CPACK_POST_BUILD_SCRIPTS): the .deb's
# Installed-Size counted from its files (package/deb_installed_size.py).
foreach(file ${CPACK_PACKAGE_FILES})
  if(file MATCHES "\\.deb$")
    execute_process(COMMAND ${CPACK_KELVORA_PYTHON} ${CPACK_KELVORA_INSTALLED_SIZE} ${file} RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "the Installed-Size of ${file} could not be set")
    endif()
  endif()
endforeach()
