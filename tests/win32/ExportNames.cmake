# read_export_names(OBJDUMP LIBRARY VARIABLE): the names in the export table of a DLL
# (objdump -p), as a list in VARIABLE. Used by the export table checks.
function(read_export_names objdump library variable)
  execute_process(COMMAND ${objdump} -p ${library} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${objdump} failed on ${library}")
  endif()
  string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(([^\n]+\n)*)" names "${dump}")
  # Lines "\t[   0] NAME"; brackets would group list items, so only the names are kept.
  string(REGEX REPLACE "\t\\[ *[0-9]+\\] ([^\n]+)\n" "\\1;" entries "${CMAKE_MATCH_1}")
  set(${variable} ${entries} PARENT_SCOPE)
endfunction()
