# Makes a C++ source that holds text files as strings, so that a page's
# style sheet and script can be kept as real files and built into the
# program:
#   cmake -DOUTPUT=assets.cpp -DHEADER=placement/page_assets.h
#         -DNAMES="A;B" -DFILES="a.css;b.js" -P embed_text.cmake
set(text "// Made from ${FILES} by cmake/embed_text.cmake; edit those instead.\n#include \"${HEADER}\"\n\nnamespace hc {\n")
list(LENGTH NAMES count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET NAMES ${i} name)
  list(GET FILES ${i} file)
  file(READ ${file} content)
  if(content MATCHES "\\)hcasset\"")
    message(FATAL_ERROR "${file} holds the end of the string it is embedded in")
  endif()
  string(APPEND text "\nextern const char* const ${name};\nconst char* const ${name} = R\"hcasset(${content})hcasset\";\n")
endforeach()
string(APPEND text "\n}  // namespace hc\n")
file(WRITE ${OUTPUT}.new "${text}")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
