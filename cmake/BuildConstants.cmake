# Writes the build identity of the checkout into OUTPUT, touching the file
# only when its content changes so nothing recompiles needlessly.
find_package(Git QUIET)
set(commit "")
set(build_number "")
if(GIT_FOUND AND EXISTS ${SOURCE_DIR}/.git)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --verify -q HEAD
        WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE commit RESULT_VARIABLE commit_rc
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(commit_rc EQUAL 0)
        execute_process(COMMAND ${GIT_EXECUTABLE} rev-list --count HEAD
            WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE build_number
            OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    else()
        set(commit "")
    endif()
endif()
if(DEFINED ENV{WORTFUNK_BUILD_NUMBER})
    set(build_number "$ENV{WORTFUNK_BUILD_NUMBER}")
endif()
set(content "// Generated at build time; do not edit.
#include \"Diagnostics/BuildConstants.h\"

namespace wf::BuildConstants {
const char* shortVersion() { return \"${VERSION}\"; }
const char* buildNumber() { return \"${build_number}\"; }
const char* gitCommitSha() { return \"${commit}\"; }
} // namespace wf::BuildConstants
")
if(EXISTS ${OUTPUT})
    file(READ ${OUTPUT} old)
else()
    set(old "")
endif()
if(NOT old STREQUAL content)
    file(WRITE ${OUTPUT} "${content}")
endif()
