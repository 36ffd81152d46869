cmake_minimum_required(VERSION 3.25)
# cmake -DOUT=file.cpp -DDIR=db/migrations -P embed.cmake
# Writes the SQL texts of DIR/NNNN_name.sql into a C++ source, so the binaries need no source tree.
file(GLOB files RELATIVE ${DIR} ${DIR}/*.sql)
list(SORT files)
set(body "")
set(table "")
set(seen "")
foreach(file IN LISTS files)
  if(NOT file MATCHES "^([0-9][0-9][0-9][0-9])_([a-z0-9_]+)\\.sql$")
    message(FATAL_ERROR "db/migrations/${file}: names are NNNN_name.sql, name in [a-z0-9_]")
  endif()
  set(number ${CMAKE_MATCH_1})
  set(name ${CMAKE_MATCH_2})
  math(EXPR version "${number}")
  if(version IN_LIST seen)
    message(FATAL_ERROR "db/migrations: two migrations numbered ${number}")
  endif()
  list(APPEND seen ${version})
  file(READ ${DIR}/${file} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "const char kSql${number}[] = {${bytes}0};\n")
  string(APPEND table "    {${version}, \"${name}\", {kSql${number}, ${size}}},\n")
endforeach()
file(WRITE ${OUT} "// Generated from db/migrations by embed.cmake; do not edit.
#include \"internal/services/migrations/migrations.hpp\"

namespace nookery::services::migrations {
namespace {
${body}
const Migration kMigrations[] = {
${table}};
}  // namespace

std::span<const Migration> Known() { return kMigrations; }

}  // namespace nookery::services::migrations
")
