# decorate_def.cmake - writes the i686 export list with __stdcall names.
#
# The DLL exports undecorated names (the linker strips the @N suffixes), but
# its import library must map each decorated name a caller's compiler emits
# (SmtpWrite@12) to the undecorated export. The linker does that when the
# export list names the decorated symbols, so this script takes each
# export's suffix from the compiled objects.
#
#   cmake -DDEF=in.def -DOUT=out.def -DNM=nm -DOBJECTS="a.obj|b.obj" -P ...
cmake_minimum_required(VERSION 3.20)

string(REPLACE "|" ";" object_list "${OBJECTS}")
execute_process(COMMAND ${NM} -g --defined-only ${object_list}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on the library objects")
endif()

string(REGEX MATCHALL "[ \t]T _[A-Za-z0-9_]+@[0-9]+" decorated "${symbols}")
foreach(entry IN LISTS decorated)
  string(REGEX REPLACE "^[ \t]T _([A-Za-z0-9_]+)@([0-9]+)$" "\\1" name "${entry}")
  string(REGEX REPLACE "^[ \t]T _([A-Za-z0-9_]+)@([0-9]+)$" "\\2" bytes "${entry}")
  set(suffix_${name} "${bytes}")
endforeach()

function(decorate name out)
  if(NOT DEFINED suffix_${name})
    message(FATAL_ERROR "export ${name} is not a __stdcall function of the library")
  endif()
  set(${out} "${name}@${suffix_${name}}" PARENT_SCOPE)
endfunction()

file(STRINGS ${DEF} lines)
set(result "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]+([A-Za-z0-9_]+)[ \t]*=[ \t]*([A-Za-z0-9_]+)[ \t]+(@[0-9]+.*)$")
    decorate(${CMAKE_MATCH_1} alias)
    set(target_name ${CMAKE_MATCH_2})
    set(rest "${CMAKE_MATCH_3}")
    decorate(${target_name} target)
    string(APPEND result "    ${alias} = ${target} ${rest}\n")
  elseif(line MATCHES "^[ \t]+([A-Za-z0-9_]+)[ \t]+(@[0-9]+.*)$")
    set(rest "${CMAKE_MATCH_2}")
    decorate(${CMAKE_MATCH_1} name)
    string(APPEND result "    ${name} ${rest}\n")
  else()
    string(APPEND result "${line}\n")
  endif()
endforeach()
file(WRITE ${OUT} "${result}")
