# Run by CPack once the files are staged, before it archives them: every
# staged file and folder takes the time SOURCE_DATE_EPOCH gives (the commit's,
# from scripts/package.sh), so that two builds of one commit archive the same
# bytes. Without SOURCE_DATE_EPOCH the staged times are left as they are.
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND IS_DIRECTORY "${CPACK_TEMPORARY_DIRECTORY}")
  execute_process(COMMAND find "${CPACK_TEMPORARY_DIRECTORY}" -exec touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" {} +
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "could not set the staged files' times: ${result}")
  endif()
endif()
