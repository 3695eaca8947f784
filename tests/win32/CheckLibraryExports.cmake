# Compares the export table of a DLL the client library loads by name (objdump -p)
# with the names it looks up, and allows nothing else:
#   LIBRARY  the DLL
#   HEADER   transport/vmsgapi.h, whose lines `constexpr const char* k...Name =
#            "VMSG_...";` give the calls (for vmsgapi.dll), or
#   NAMES    the names themselves (InProcessDriverTable for tervinprocess.dll)
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/ExportNames.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../api/CompareExportNames.cmake)
read_export_names(${OBJDUMP} ${LIBRARY} actual)
list(REMOVE_ITEM actual "")
if(DEFINED HEADER)
  file(STRINGS ${HEADER} lines REGEX "^constexpr const char\\* k[A-Za-z0-9]+Name = \"VMSG_[A-Za-z0-9]+\";$")
  set(expected "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^.* = \"([A-Za-z0-9_]+)\";$" "\\1" name "${line}")
    list(APPEND expected ${name})
  endforeach()
else()
  string(REPLACE "," ";" expected "${NAMES}")
endif()
message(STATUS "${LIBRARY} exports: ${actual}")
terv_compare_export_names("${actual}" "${expected}")
