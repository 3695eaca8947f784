# Compares the dynamic symbols the library defines with its whole interface:
#   INTERFACE  every name of the interface (exported functions, CTERVCli members);
#   NOT_BUILT  the names of the interface not built yet.
# Fails when a name is exported that is on neither list, when a name on the not-built
# list is exported, and when a name of the interface that is not on the not-built
# list is missing. Plain C names are compared as they are; members as "CTERVCli::Name".
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND nm -D --defined-only -C ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(exported "")
foreach(line IN LISTS lines)
  if(line MATCHES " [TW] (TERVCLI_[A-Za-z]+)$")
    list(APPEND exported "${CMAKE_MATCH_1}")
  elseif(line MATCHES " [TW] (CTERVCli::[~A-Za-z=]+)\\(")
    list(APPEND exported "${CMAKE_MATCH_1}")
  elseif(line MATCHES " [TW] (.+)$")
    list(APPEND exported "unexpected: ${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES exported)

file(STRINGS ${INTERFACE} interface REGEX "^[^#]")
file(STRINGS ${NOT_BUILT} notBuilt REGEX "^[^#]")
list(LENGTH interface interfaceCount)
set(functions ${interface})
list(FILTER functions INCLUDE REGEX "^TERVCLI_")
list(LENGTH functions functionCount)
if(NOT functionCount EQUAL 84)
  message(FATAL_ERROR "the interface lists ${functionCount} exported functions, not 84")
endif()
set(unknownNotBuilt ${notBuilt})
list(REMOVE_ITEM unknownNotBuilt ${interface})

set(unexpected ${exported})
list(REMOVE_ITEM unexpected ${interface})
set(builtTooEarly "")
foreach(name IN LISTS notBuilt)
  if(name IN_LIST exported)
    list(APPEND builtTooEarly "${name}")
  endif()
endforeach()
set(missing ${interface})
if(notBuilt)
  list(REMOVE_ITEM missing ${notBuilt})
endif()
if(exported)
  list(REMOVE_ITEM missing ${exported})
endif()

if(unexpected OR builtTooEarly OR missing OR unknownNotBuilt)
  message(FATAL_ERROR "export list differs from the interface\n"
                      " exported but not in the interface: ${unexpected}\n"
                      " exported but still listed as not built: ${builtTooEarly}\n"
                      " in the interface, not exported: ${missing}\n"
                      " listed as not built but not in the interface: ${unknownNotBuilt}")
endif()
list(LENGTH exported exportedCount)
list(LENGTH notBuilt notBuiltCount)
message(STATUS "${exportedCount} names exported; ${notBuiltCount} of the ${interfaceCount} names of the interface not built yet")
