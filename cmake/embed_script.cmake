# cmake -DIN=<file.sh> -DOUT=<header> -DNAME=<identifier> -DREL=<path for the comment> -P embed_script.cmake
# Writes a header that holds the shell script as `embedded_scripts::<NAME>`, byte for byte.
file(READ ${IN} text)
set(delimiter "quarn_sh")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the raw-string end )${delimiter}\"")
endif()
set(body "#pragma once\n// Embedded at build time from ${REL}.\n#include <string_view>\n\nnamespace embedded_scripts {\n")
string(APPEND body "inline constexpr std::string_view ${NAME} = R\"${delimiter}(${text})${delimiter}\";\n}\n")
# Rewritten only when it changes, so that an unchanged script recompiles nothing.
if(EXISTS ${OUT})
  file(READ ${OUT} old)
  if(old STREQUAL body)
    return()
  endif()
endif()
file(WRITE ${OUT} "${body}")
