# Configures the release preset into BINARY_DIR and checks what its default
# target would build: the application, the llama-server helper it launches and
# the shipped data, and no test, benchmark or developer tool.
#
#   cmake -DSOURCE_DIR=... -DBINARY_DIR=... -DWF_DEPS_PREFIX=... -DNINJA=... -P ReleasePlan.cmake

execute_process(
    COMMAND ${CMAKE_COMMAND} --preset release -S ${SOURCE_DIR} -B ${BINARY_DIR} -DWF_DEPS_PREFIX=${WF_DEPS_PREFIX}
    WORKING_DIRECTORY ${SOURCE_DIR}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "Configuring the release preset failed:\n${output}")
endif()

# A dry run of the default target lists every step a build would take.
execute_process(
    COMMAND ${NINJA} -C ${BINARY_DIR} -n all
    RESULT_VARIABLE result OUTPUT_VARIABLE plan ERROR_VARIABLE plan)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "ninja -n all failed:\n${plan}")
endif()
string(REGEX MATCH "\\[[0-9]+/([0-9]+)\\]" steps "${plan}")
message(STATUS "The release build takes ${CMAKE_MATCH_1} steps")

string(REGEX MATCHALL "Linking CXX executable [^\n]+" linked "${plan}")
if(NOT linked STREQUAL "Linking CXX executable bin/wortfunk")
    message(FATAL_ERROR "The release build links other programs than bin/wortfunk: ${linked}")
endif()
string(REGEX MATCHALL "[^\n]*(_tests|_bench|tests/|bench/|tools/)[^\n]*" extra "${plan}")
if(extra)
    list(JOIN extra "\n" extra)
    message(FATAL_ERROR "The release build holds test, benchmark or tool steps:\n${extra}")
endif()
if(EXISTS ${WF_DEPS_PREFIX}/bin/llama-server AND NOT plan MATCHES "Placing llama-server in libexec/wortfunk")
    message(FATAL_ERROR "The release build does not place the llama-server helper")
endif()
foreach(data bundeslaender_de.json cities_de.json vorwahlen_de.json plz_de.json help/input-access.html)
    if(NOT EXISTS ${BINARY_DIR}/share/wortfunk/${data})
        message(FATAL_ERROR "The release build lacks share/wortfunk/${data}")
    endif()
endforeach()
