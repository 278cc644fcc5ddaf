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

# The commands of the default target are every step a build would take (a dry
# run would stop at re-checking the globbed source folders).
execute_process(
    COMMAND ${NINJA} -C ${BINARY_DIR} -t commands all
    RESULT_VARIABLE result OUTPUT_VARIABLE plan ERROR_VARIABLE error)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "ninja -t commands all failed:\n${error}")
endif()
string(REGEX MATCHALL "\n" lines "${plan}")
list(LENGTH lines steps)
message(STATUS "The release build takes ${steps} steps")

string(REGEX MATCHALL " -o bin/[^ \n]+" linked "${plan}")
if(NOT linked STREQUAL " -o bin/wortfunk")
    message(FATAL_ERROR "The release build links other programs than bin/wortfunk:${linked}")
endif()
string(REGEX MATCHALL "[^\n]*${SOURCE_DIR}/(tests|bench|tools)/[^\n]*" extra "${plan}")
if(extra)
    list(JOIN extra "\n" extra)
    message(FATAL_ERROR "The release build holds test, benchmark or tool steps:\n${extra}")
endif()
if(EXISTS ${WF_DEPS_PREFIX}/bin/llama-server AND NOT plan MATCHES "libexec/wortfunk/llama-server")
    message(FATAL_ERROR "The release build does not place the llama-server helper")
endif()
foreach(data bundeslaender_de.json cities_de.json vorwahlen_de.json plz_de.json help/input-access.html)
    if(NOT EXISTS ${BINARY_DIR}/share/wortfunk/${data})
        message(FATAL_ERROR "The release build lacks share/wortfunk/${data}")
    endif()
endforeach()
