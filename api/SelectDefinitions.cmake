# Writes the module-definition files of TERVCli.dll from api/TERVCli.def, keeping the
# lines whose function the compiled objects define (the others are not built yet):
#   OBJECTS      the library's object files, separated by "|"
#   OUTPUT       the .def the DLL is linked with (export name = NAME@BYTES)
#   IMPORTS      the .def dlltool makes the import library from (NAME@BYTES == export
#                name), so that a program compiled against TERVCli.h links by the
#                names its compiler forms and loads the exported names
#   NOT_BUILT    one export name a line: the table's names not in the library yet
# A function compiled with another argument size than the table says stops the build.
string(REPLACE "|" ";" objects "${OBJECTS}")
execute_process(COMMAND ${NM} --defined-only ${objects} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on the library's objects")
endif()
file(STRINGS ${TABLE} table)
set(definitions "")
set(imports "LIBRARY TERVCli.dll\nEXPORTS\n")
set(notBuilt "")
foreach(line IN LISTS table)
  if(line MATCHES "^    ([_A-Za-z0-9@]+) = (TERVCLI_[A-Za-z]+)@([0-9]+)$")
    set(exportName ${CMAKE_MATCH_1})
    set(function ${CMAKE_MATCH_2})
    set(bytes ${CMAKE_MATCH_3})
    if(symbols MATCHES " T _${function}@([0-9]+)\n")
      if(NOT CMAKE_MATCH_1 STREQUAL bytes)
        message(FATAL_ERROR "${function} takes ${CMAKE_MATCH_1} bytes of arguments; api/TERVCli.def says ${bytes}")
      endif()
      string(APPEND definitions "${line}\n")
      string(APPEND imports "    ${function}@${bytes} == ${exportName}\n")
    else()
      string(APPEND notBuilt "${exportName}\n")
    endif()
  else()
    string(APPEND definitions "${line}\n")
  endif()
endforeach()
file(WRITE ${OUTPUT} "${definitions}")
file(WRITE ${IMPORTS} "${imports}")
file(WRITE ${NOT_BUILT} "${notBuilt}")
