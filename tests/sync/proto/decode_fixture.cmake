# cmake -DPROTOC=... -DPROTO_DIR=... -DPROTO=... -DMESSAGE=... -DINPUT=... -DOUTPUT=... -DNAME=... -P decode_fixture.cmake
# Decodes protoc-encoded bytes with another schema and writes protoc's text
# output as a C++ string_view constant, so a test can see what a decoder
# built from that schema makes of them.
execute_process(
    COMMAND "${PROTOC}" "--decode=${MESSAGE}" "-I${PROTO_DIR}" "${PROTO}"
    INPUT_FILE "${INPUT}"
    OUTPUT_VARIABLE text
    ERROR_VARIABLE protoc_error
    RESULT_VARIABLE protoc_result)
if(NOT protoc_result EQUAL 0)
    message(FATAL_ERROR "protoc --decode=${MESSAGE} < ${INPUT} failed: ${protoc_error}")
endif()
file(WRITE "${OUTPUT}"
     "// Generated from ${INPUT} by protoc --decode=${MESSAGE} with ${PROTO}.\n"
     "inline constexpr std::string_view ${NAME}{R\"protoc(${text})protoc\"};\n")
