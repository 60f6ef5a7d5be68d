# cmake -DPROTOC=... -DPROTO_DIR=... -DPROTO=... -DMESSAGE=... -DINPUT=... -DOUTPUT=... -DNAME=... -P encode_fixture.cmake
# Encodes a text-format message with protoc and writes the bytes as a C++
# string_view constant, so the test compares against protoc's own encoding.
execute_process(
    COMMAND "${PROTOC}" "--encode=${MESSAGE}" "-I${PROTO_DIR}" "${PROTO}"
    INPUT_FILE "${INPUT}"
    OUTPUT_FILE "${OUTPUT}.bin"
    ERROR_VARIABLE protoc_error
    RESULT_VARIABLE protoc_result)
if(NOT protoc_result EQUAL 0)
    message(FATAL_ERROR "protoc --encode=${MESSAGE} < ${INPUT} failed: ${protoc_error}")
endif()
file(READ "${OUTPUT}.bin" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\"\\\\x\\1\" " literal "${hex}")
file(WRITE "${OUTPUT}"
     "// Generated from ${INPUT} by protoc --encode=${MESSAGE}.\n"
     "inline constexpr std::string_view ${NAME}{\"\" ${literal}, ${size}};\n")
