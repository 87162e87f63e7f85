# Usage: cmake -DOUTPUT=FILE -DPIECES="name=path|..." -P embed_kit.cmake — writes a header that
# holds each of the operator kit's SQL files as a string, so that the packaged service applies
# exactly the kit of its own version.
set(text "#pragma once\n// Made by server/embed_kit.cmake from the files of deploy/; edit those, not this.\n\nnamespace farrowlind::service::kit {\n")
string(REPLACE "|" ";" pieces "${PIECES}")
foreach(piece IN LISTS pieces)
  string(REPLACE "=" ";" parts "${piece}")
  list(GET parts 0 name)
  list(GET parts 1 path)
  file(READ "${path}" body)
  if(body MATCHES "\\)kit_sql\"")
    message(FATAL_ERROR "${path} holds the string's own end marker")
  endif()
  string(APPEND text "\ninline constexpr const char* ${name} = R\"kit_sql(${body})kit_sql\";\n")
endforeach()
string(APPEND text "\n} // namespace farrowlind::service::kit\n")
file(WRITE "${OUTPUT}.new" "${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
