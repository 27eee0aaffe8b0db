# cmake -DSOURCE=docs/reference.md -DOUTPUT=talvexon.3 -DGO_MD2MAN=... -DVERSION=... -P ManPage.cmake
#
# The reference is written for reading as Markdown; the manual page gets a title line and a NAME
# section in the form whatis and man expect instead of the Markdown title, and links lose their
# targets (a manual page cannot follow them).
file(READ ${SOURCE} text)
string(REGEX REPLACE "^# [^\n]*\n" "" text "${text}")
string(REGEX REPLACE "\\[([^]\n]*)\\]\\([^)\n]*\\)" "\\1" text "${text}")
string(TIMESTAMP date "%Y-%m-%d" UTC)
set(head "% TALVEXON 3 \"${date}\" \"talvexon ${VERSION}\" \"REXX function packages\"\n\n")
string(APPEND head "# NAME\n\ntalvexon \\- TCP/IP functions for Regina REXX scripts\n\n")
file(WRITE ${OUTPUT}.md "${head}${text}")
execute_process(COMMAND ${GO_MD2MAN} -in ${OUTPUT}.md -out ${OUTPUT} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "go-md2man failed on ${OUTPUT}.md")
endif()
