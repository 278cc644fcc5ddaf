# Helpers for the area libraries and their tests.
#
#   wf_add_library(<target> SOURCES ... [DEPS ...] [WIDGETS])
#       One area library. Only targets marked WIDGETS (UI and the shell) may
#       reach Qt Widgets; wf_check_widget_layering() enforces it transitively.
#
#   wf_add_test(<target> LABEL <area> [<more labels>] SOURCES ... [DEPS ...] [WRAPPER <script>]
#               [ENVIRONMENT VAR=value ...])
#       One GoogleTest binary registered as one CTest test, labelled after its
#       area so `ctest -L <area>` runs it. WRAPPER names a script in scripts/
#       (private keyring, audio or display) that runs the binary. The time-out
#       follows the kind of test: WF_TIMEOUT_UNIT for a plain unit test,
#       WF_TIMEOUT_WRAPPER for one inside a wrapper; TIMEOUT overrides it.
#       Tests of the real application binary use WF_TIMEOUT_BINARY; tests that
#       run real models (speech, llama) or open whole stores case after case
#       WF_TIMEOUT_MODEL.

set(WF_TIMEOUT_UNIT 60)
set(WF_TIMEOUT_WRAPPER 120)
set(WF_TIMEOUT_BINARY 300)
set(WF_TIMEOUT_MODEL 240)

set_property(GLOBAL PROPERTY WF_LIBRARIES "")
set_property(GLOBAL PROPERTY WF_WIDGET_LIBRARIES "")

function(wf_add_library target)
    cmake_parse_arguments(ARG "WIDGETS" "" "SOURCES;DEPS" ${ARGN})
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    set_property(GLOBAL APPEND PROPERTY WF_LIBRARIES ${target})
    if(ARG_WIDGETS)
        set_property(GLOBAL APPEND PROPERTY WF_WIDGET_LIBRARIES ${target})
    endif()
endfunction()

function(wf_add_test target)
    cmake_parse_arguments(ARG "" "WRAPPER;TIMEOUT" "LABEL;SOURCES;DEPS;ENVIRONMENT" ${ARGN})
    add_executable(${target} ${ARG_SOURCES})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} wf_test_support GTest::gtest GTest::gmock GTest::gtest_main)
    if(ARG_WRAPPER)
        add_test(NAME ${target} COMMAND ${PROJECT_SOURCE_DIR}/scripts/${ARG_WRAPPER} $<TARGET_FILE:${target}>)
    else()
        add_test(NAME ${target} COMMAND ${target})
    endif()
    if(NOT ARG_TIMEOUT)
        if(ARG_WRAPPER)
            set(ARG_TIMEOUT ${WF_TIMEOUT_WRAPPER})
        else()
            set(ARG_TIMEOUT ${WF_TIMEOUT_UNIT})
        endif()
    endif()
    set_tests_properties(${target} PROPERTIES
        LABELS "${ARG_LABEL}"
        TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "WF_SOURCE_DIR=${PROJECT_SOURCE_DIR};WF_DEPS_PREFIX=${WF_DEPS_PREFIX};\
LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp;\
TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp second_deadlock_stack=1 die_after_fork=0;${ARG_ENVIRONMENT}")
endfunction()

# WF_AREAS limits the build to some areas (folder names, e.g. "Foundation;Logging");
# empty builds all of them.
set(WF_AREAS "" CACHE STRING "Build only these area folders (empty: all)")

# Adds every folder below `dir` (and below its UI/ folder) that has a CMakeLists.txt.
function(wf_add_area_dirs dir)
    file(GLOB children LIST_DIRECTORIES true ${dir}/* ${dir}/UI/*)
    list(SORT children)
    foreach(child IN LISTS children)
        get_filename_component(area ${child} NAME)
        if(WF_AREAS AND NOT area IN_LIST WF_AREAS)
            continue()
        endif()
        if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
            add_subdirectory(${child})
        endif()
    endforeach()
endfunction()

function(_wf_links_widgets target out)
    set(found OFF)
    set(queue ${target})
    set(seen "")
    while(queue)
        list(POP_FRONT queue current)
        if(current IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${current})
        if(current STREQUAL "Qt6::Widgets" OR current STREQUAL "Qt::Widgets")
            set(found ON)
            break()
        endif()
        if(TARGET ${current})
            get_target_property(aliased ${current} ALIASED_TARGET)
            if(aliased)
                list(APPEND queue ${aliased})
            endif()
            get_target_property(imported ${current} IMPORTED)
            if(imported)
                get_target_property(deps ${current} INTERFACE_LINK_LIBRARIES)
            else()
                get_target_property(deps ${current} LINK_LIBRARIES)
            endif()
            if(deps)
                list(APPEND queue ${deps})
            endif()
        endif()
    endwhile()
    set(${out} ${found} PARENT_SCOPE)
endfunction()

function(wf_check_widget_layering)
    get_property(all GLOBAL PROPERTY WF_LIBRARIES)
    get_property(allowed GLOBAL PROPERTY WF_WIDGET_LIBRARIES)
    foreach(lib IN LISTS all)
        if(NOT lib IN_LIST allowed)
            _wf_links_widgets(${lib} uses)
            if(uses)
                message(FATAL_ERROR "${lib} reaches Qt Widgets; only UI and Bootstrap targets may")
            endif()
        endif()
    endforeach()
endfunction()
