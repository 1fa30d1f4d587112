# Embedded files: every file in resources/ is compiled into the SDK library as a constant
# byte array, with a lookup by identifier name (the file name with "." and " " made "_" and
# "-" dropped) through the 32-bit hash h = h * 31 + byte.
#
# Included by a CMakeLists.txt, this file offers tavrix_embed_resources(). Run as a script
# (cmake -P) it writes the generated source; the build runs it whenever a file changes.
#
# The patch document is stored scrambled: every byte XOR the key that the run-time side
# declares as textScrambleKey in sdk/StringUtils.h. The key is read from that header, so the
# two sides cannot drift apart.

set(TAVRIX_EMBED_RESOURCES_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

# Files that are stored scrambled.
set(TAVRIX_SCRAMBLED_RESOURCES "dsp.kv.xml")

# tavrix_embed_resources(TARGET RESOURCE_DIR KEY_HEADER): adds the generated table to TARGET.
function(tavrix_embed_resources target resource_dir key_header)
  file(GLOB resource_files LIST_DIRECTORIES false CONFIGURE_DEPENDS ${resource_dir}/*)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/generated/EmbeddedResources.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND}
            -DRESOURCE_DIR=${resource_dir}
            -DKEY_HEADER=${key_header}
            -DOUTPUT=${output}
            "-DSCRAMBLED=${TAVRIX_SCRAMBLED_RESOURCES}"
            -P ${TAVRIX_EMBED_RESOURCES_SCRIPT}
    DEPENDS ${resource_files} ${TAVRIX_EMBED_RESOURCES_SCRIPT} ${key_header}
    COMMENT "Embedding the files of ${resource_dir}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()

if(NOT CMAKE_SCRIPT_MODE_FILE OR NOT CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  return()
endif()

# ---- Script mode: write the generated source ------------------------------------------------

foreach(var RESOURCE_DIR KEY_HEADER OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "EmbedResources: ${var} is not set")
  endif()
endforeach()

# The scramble key, from the header the run-time side compiles.
file(STRINGS ${KEY_HEADER} key_line REGEX "textScrambleKey *= *0[xX][0-9A-Fa-f]+")
if(NOT key_line MATCHES "textScrambleKey *= *(0[xX][0-9A-Fa-f]+)")
  message(FATAL_ERROR "EmbedResources: no textScrambleKey in ${KEY_HEADER}")
endif()
math(EXPR key "${CMAKE_MATCH_1} & 255")
math(EXPR key_high "${key} >> 4")
math(EXPR key_low "${key} & 15")

set(hex_digits 0 1 2 3 4 5 6 7 8 9 a b c d e f)
# One line of the generated arrays: 32 escaped bytes.
string(REPEAT "\\\\x[0-9a-f][0-9a-f]" 32 line_of_escapes)

# XORs every byte of a lowercase hex text with the key: each digit of a pair is mapped
# through a marker so that one replacement never feeds the next.
function(scramble_hex hex_var)
  set(hex "${${hex_var}}")
  string(REGEX REPLACE "([0-9a-f])([0-9a-f])" "H\\1L\\2" hex "${hex}")
  foreach(d RANGE 15)
    list(GET hex_digits ${d} from)
    math(EXPR to_high "${d} ^ ${key_high}")
    math(EXPR to_low "${d} ^ ${key_low}")
    list(GET hex_digits ${to_high} to_high)
    list(GET hex_digits ${to_low} to_low)
    string(REPLACE "H${from}" "h${to_high}" hex "${hex}")
    string(REPLACE "L${from}" "l${to_low}" hex "${hex}")
  endforeach()
  string(REPLACE "h" "" hex "${hex}")
  string(REPLACE "l" "" hex "${hex}")
  set(${hex_var} "${hex}" PARENT_SCOPE)
endfunction()

# The lookup hash of a name: h = h * 31 + c over its bytes, c taken as a signed char.
function(name_hash name out_var)
  string(HEX "${name}" hex)
  string(LENGTH "${hex}" hex_length)
  set(h 0)
  set(i 0)
  while(i LESS hex_length)
    string(SUBSTRING "${hex}" ${i} 2 byte)
    math(EXPR c "0x${byte}")
    if(c GREATER 127)
      math(EXPR c "${c} - 256")
    endif()
    math(EXPR h "(${h} * 31 + ${c}) & 0xFFFFFFFF")
    math(EXPR i "${i} + 2")
  endwhile()
  math(EXPR h "${h}" OUTPUT_FORMAT HEXADECIMAL)
  set(${out_var} "${h}" PARENT_SCOPE)
endfunction()

# A C string literal of a name (quotes and backslashes escaped).
function(c_literal text out_var)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out_var} "\"${text}\"" PARENT_SCOPE)
endfunction()

file(GLOB files LIST_DIRECTORIES false RELATIVE ${RESOURCE_DIR} ${RESOURCE_DIR}/*)
list(SORT files)

set(arrays "")
set(entries "")
set(cases "")
set(seen_names "")
set(seen_hashes "")
set(index 0)
foreach(file_name ${files})
  # Hidden files (editor and version-control leftovers) are not resources.
  if(file_name MATCHES "^\\.")
    continue()
  endif()

  string(REPLACE "." "_" variable_name "${file_name}")
  string(REPLACE " " "_" variable_name "${variable_name}")
  string(REPLACE "-" "" variable_name "${variable_name}")
  list(FIND seen_names "${variable_name}" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "EmbedResources: two files give the identifier ${variable_name}; rename one")
  endif()
  list(APPEND seen_names "${variable_name}")

  name_hash("${variable_name}" hash)
  list(FIND seen_hashes "${hash}" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "EmbedResources: identifier ${variable_name} shares hash ${hash} with another file; rename one")
  endif()
  list(APPEND seen_hashes "${hash}")

  file(SIZE ${RESOURCE_DIR}/${file_name} size)
  file(READ ${RESOURCE_DIR}/${file_name} hex HEX)
  string(TOLOWER "${hex}" hex)
  list(FIND SCRAMBLED "${file_name}" scrambled)
  if(NOT scrambled EQUAL -1)
    scramble_hex(hex)
  endif()
  # Hex escapes in string literals compile far faster than brace lists; each escape ends
  # where the next one starts.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" bytes "${hex}")
  string(REGEX REPLACE "(${line_of_escapes})" "\\1\n" bytes "${bytes}")
  string(REGEX REPLACE "\n([^\n])" "\"\n    \"\\1" bytes "${bytes}")
  string(REGEX REPLACE "\n$" "" bytes "${bytes}")

  c_literal("${variable_name}" variable_literal)
  c_literal("${file_name}" file_literal)
  string(APPEND arrays "// ${file_name}\nconst char data${index}[] =\n    \"${bytes}\";\n\n")
  string(APPEND entries "    {${variable_literal}, ${file_literal}, data${index}, ${size}},\n")
  string(APPEND cases "    case ${hash}u:\n        return &table[${index}];\n")
  math(EXPR index "${index} + 1")
endforeach()

if(index EQUAL 0)
  set(entries "    {nullptr, nullptr, nullptr, 0},\n")
  set(count 0)
else()
  set(count ${index})
endif()

set(text "// Generated by cmake/EmbedResources.cmake from the files in resources/. Do not edit.
#include \"sdk/Resources.h\"

#include <cstdint>

namespace {

${arrays}const ResourceEntry table[] = {
${entries}};

} // namespace

std::span<const ResourceEntry> resourceTable() { return {table, ${count}}; }

const ResourceEntry* findResourceByHash(std::uint32_t hash) {
    switch (hash) {
${cases}    default:
        return nullptr;
    }
}
")

file(WRITE ${OUTPUT}.tmp "${text}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
