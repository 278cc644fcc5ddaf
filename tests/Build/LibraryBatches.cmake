# Builds the fixture in library-batches/ and checks its batches: the batch
# file includes its sources by their path in the tree (the same text in every
# clone, so the compiler cache hits across clones), the sources of the batch
# are compiled only through it, the others by themselves, and the program
# built from the library runs. Only the library with a meta-object gets moc.
#
#   cmake -DSOURCE_DIR=... -DBINARY_DIR=... -DNINJA=... -P LibraryBatches.cmake

set(fixture ${SOURCE_DIR}/tests/Build/library-batches)
file(REMOVE_RECURSE ${BINARY_DIR})
execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${fixture} -B ${BINARY_DIR} -G Ninja -DCMAKE_MAKE_PROGRAM=${NINJA}
            -DWF_SOURCE_DIR=${SOURCE_DIR} -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "Configuring the fixture failed:\n${output}")
endif()
execute_process(
    COMMAND ${NINJA} -C ${BINARY_DIR} -j 2
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "Building the fixture failed:\n${output}")
endif()
execute_process(COMMAND ${BINARY_DIR}/demo_check RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "The fixture's program misses a source of its library (exit ${result})")
endif()

file(GLOB batches ${BINARY_DIR}/demo_batches/*.cpp)
set(expected "${BINARY_DIR}/demo_batches/batch_0.cpp")
if(NOT batches STREQUAL expected)
    message(FATAL_ERROR "Expected the one batch ${expected}, found: ${batches}")
endif()
file(READ ${expected} batch)
set(expected_batch "// Sources of demo compiled together.
#include \"src/Demo/Signals.cpp\"
#include \"src/Demo/First.cpp\"
")
if(NOT batch STREQUAL expected_batch)
    message(FATAL_ERROR "The batch reads:\n${batch}\ninstead of:\n${expected_batch}")
endif()

file(READ ${BINARY_DIR}/compile_commands.json commands)
foreach(alone Tuned Second)
    if(NOT commands MATCHES "\"file\": \"[^\"]*/src/Demo/${alone}\\.cpp\"")
        message(FATAL_ERROR "${alone}.cpp is not compiled by itself")
    endif()
endforeach()
foreach(batched Signals First)
    if(commands MATCHES "\"file\": \"[^\"]*/src/Demo/${batched}\\.cpp\"")
        message(FATAL_ERROR "${batched}.cpp is compiled by itself as well as in its batch")
    endif()
endforeach()

file(READ ${BINARY_DIR}/build.ninja plan)
if(NOT plan MATCHES "demo_autogen")
    message(FATAL_ERROR "The library with a meta-object is built without moc")
endif()
foreach(target plain demo_check)
    if(plan MATCHES "${target}_autogen")
        message(FATAL_ERROR "${target} declares no meta-object but is built with moc")
    endif()
endforeach()
