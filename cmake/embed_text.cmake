# Turns a text file into a C++ source whose function answers its content,
# so that installed programs need no source tree.
# Usage: cmake -DINPUT=file -DOUTPUT=file.cpp -DHEADER=dir/x.h
#              -DNAMESPACE=zel::db -DFUNCTION=name -P embed_text.cmake
file(READ "${INPUT}" content HEX)
string(LENGTH "${content}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
# Break the array into lines of 16 bytes.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT} at build time; do not edit.
#include \"${HEADER}\"

namespace ${NAMESPACE} {

namespace {
const unsigned char kBytes[] = {
    ${bytes} 0x00};
} // namespace

std::string_view ${FUNCTION}()
{
    return {reinterpret_cast<const char *>(kBytes), ${size}};
}

} // namespace ${NAMESPACE}
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
