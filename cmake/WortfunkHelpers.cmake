# Helpers for the area libraries and their tests.
#
#   wf_add_library(<target> SOURCES ... [DEPS ...] [WIDGETS])
#       One area library. Only targets marked WIDGETS (UI and the shell) may
#       reach Qt Widgets; wf_check_widget_layering() enforces it transitively.
#       Without the tests (the release preset) it is built only when a program
#       links it.
#
#   wf_add_test(<target> LABEL <area> [<more labels>] SOURCES ... [DEPS ...] [WRAPPER <script>]
#               [ENVIRONMENT VAR=value ...] [OWN_PROGRAM] [WAYLAND [DESKTOPS <desktop>...]])
#       One GoogleTest program registered as one CTest test, labelled after its
#       area so `ctest -L <area>` runs it. WRAPPER names a script in scripts/
#       (private keyring, audio or display) that runs the program. The time-out
#       follows the kind of test: WF_TIMEOUT_UNIT for a plain unit test,
#       WF_TIMEOUT_WRAPPER for one inside a wrapper; TIMEOUT overrides it.
#       Tests of the real application binary use WF_TIMEOUT_BINARY; tests that
#       run real models (speech, llama) or open whole stores case after case
#       WF_TIMEOUT_MODEL, tests inside a Wayland desktop WF_TIMEOUT_DESKTOP.
#       WAYLAND registers the program once per headless Wayland desktop instead
#       (scripts/with-wayland gnome|kde|sway), as <target>_gnome, <target>_kde
#       and <target>_sway with the extra label `wayland`; DESKTOPS names fewer.
#
#   wf_add_wayland_test(<name> TARGET <test target> LABEL ... [ENVIRONMENT ...] [TIMEOUT s])
#       The program of a test registered above, once more per Wayland desktop.
#
#       The tests of one folder are linked into one executable, bin/wf_tests_<folder>
#       (tests/support/TestProgram.h), so the libraries they share are linked
#       once. <target> is an object library of the test's sources (it takes
#       target_compile_definitions, target_link_libraries and add_dependencies
#       as before) and bin/<target> a link to the folder's executable that runs
#       only this test's sources, under their own main() when one defines it:
#           build/dev/bin/<target> --gtest_filter='Suite.Test'
#       runs one test by hand (ctest -R '^<target>$' -V shows its environment).
#       A CTest command names the test as ${WF_TEST_BIN_DIR}/<target>.
#       A source that defines main() and includes its own moc output keeps a
#       program of its own, and so does a test marked OWN_PROGRAM: one whose
#       sources change the process as they are loaded (environment variables,
#       gtest's global environments), which would reach the other tests of
#       the folder. Whether a source defines main() or a meta-object
#       (Q_OBJECT) is read when cmake runs: after adding one to an existing
#       source, run cmake again (else main is defined twice or moc's output is
#       missing).

set(WF_TIMEOUT_UNIT 60)
set(WF_TIMEOUT_WRAPPER 120)
set(WF_TIMEOUT_BINARY 300)
set(WF_TIMEOUT_MODEL 240)
# A test inside a headless Wayland desktop waits for the whole desktop first:
# on a busy machine gnome-shell and its Xwayland take a minute or more to
# start (scripts/with-wayland prints each step's time).
set(WF_TIMEOUT_DESKTOP 300)
# Under the thread sanitiser every program runs 5 to 15 times slower (every
# memory access is checked): the same limits, three times as long.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=thread")
    foreach(kind UNIT WRAPPER BINARY MODEL DESKTOP)
        math(EXPR WF_TIMEOUT_${kind} "${WF_TIMEOUT_${kind}} * 3")
    endforeach()
# Under the address sanitiser every allocation and access is checked as well:
# processor-bound tests run about four times slower (the history widget
# tests, whose keyboard walk lays out a page of a hundred rows at each Tab,
# take 43 s instead of 11 s on the same machine). Twice the limits.
elseif(CMAKE_CXX_FLAGS MATCHES "-fsanitize=address")
    foreach(kind UNIT WRAPPER BINARY MODEL DESKTOP)
        math(EXPR WF_TIMEOUT_${kind} "${WF_TIMEOUT_${kind}} * 2")
    endforeach()
endif()

set_property(GLOBAL PROPERTY WF_LIBRARIES "")
set_property(GLOBAL PROPERTY WF_WIDGET_LIBRARIES "")

function(wf_add_library target)
    cmake_parse_arguments(ARG "WIDGETS" "" "SOURCES;DEPS" ${ARGN})
    add_library(${target} STATIC ${ARG_SOURCES})
    if(NOT BUILD_TESTING)
        # Without the tests a library is built only for a program that links it.
        set_property(TARGET ${target} PROPERTY EXCLUDE_FROM_ALL ON)
    endif()
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    set_property(GLOBAL APPEND PROPERTY WF_LIBRARIES ${target})
    if(ARG_WIDGETS)
        set_property(GLOBAL APPEND PROPERTY WF_WIDGET_LIBRARIES ${target})
    endif()
    wf_use_library_precompiled_header(${target} "${ARG_DEPS}")
    wf_use_unity_build(${target} "${ARG_SOURCES}")
endfunction()

set(WF_TEST_BIN_DIR ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})

function(wf_add_test target)
    cmake_parse_arguments(ARG "OWN_PROGRAM;WAYLAND" "WRAPPER;TIMEOUT" "LABEL;SOURCES;DEPS;ENVIRONMENT;DESKTOPS"
                          ${ARGN})
    if(NOT ARG_DESKTOPS)
        set(ARG_DESKTOPS ${WF_WAYLAND_DESKTOPS})
    endif()
    _wf_test_program_of_folder(program)
    get_property(compiled GLOBAL PROPERTY WF_TEST_PROGRAM_SOURCES_${program})
    set(sources "")
    set(relative_sources "")
    set(main_source "")
    set(main_name "")
    set(standalone ${ARG_OWN_PROGRAM})
    set(uses_moc OFF)
    foreach(source IN LISTS ARG_SOURCES)
        get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
        file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${path})
        list(APPEND relative_sources ${relative})
        list(APPEND sources ${path})
        file(STRINGS ${path} main_lines REGEX "^[ \t]*int[ \t]+main[ \t]*\\(")
        # Meta-objects in the source or the header of the same name (what AUTOMOC looks at).
        string(REGEX REPLACE "\\.[^.]+$" ".h" header ${path})
        set(moc_lines "")
        foreach(file IN ITEMS ${path} ${header})
            if(EXISTS ${file})
                file(STRINGS ${file} lines REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE|\\.moc\"")
                list(APPEND moc_lines ${lines})
            endif()
        endforeach()
        if(moc_lines)
            set(uses_moc ON)
        endif()
        if(main_lines)
            set(main_source ${path})
            get_filename_component(main_name ${path} NAME)
            if(moc_lines)
                set(standalone ON)
            endif()
        endif()
    endforeach()

    if(standalone)
        add_executable(${target} ${sources})
        target_link_libraries(${target} PRIVATE GTest::gtest_main)
        if(TARGET wf_tsan_handover)
            target_link_libraries(${target} PRIVATE wf_tsan_handover)
        endif()
        set(command $<TARGET_FILE:${target}>)
    else()
        # A source shared by several tests of the folder is compiled once for the program.
        if(compiled)
            list(REMOVE_ITEM sources ${compiled})
        endif()
        set_property(GLOBAL APPEND PROPERTY WF_TEST_PROGRAM_SOURCES_${program} ${sources})
        _wf_test_member_sources(${target} "${sources}" "${main_source}" "${relative_sources}" sources)
        # The test's sources join the folder's batches when the folder is done
        # (_wf_compile_test_batches); the registration stays with the test, and
        # so do sources that need moc.
        set(own_sources "")
        foreach(source IN LISTS sources)
            get_filename_component(name ${source} NAME)
            if(uses_moc OR name STREQUAL "Member.cpp" OR NOT source MATCHES "\\.cpp$")
                list(APPEND own_sources ${source})
            else()
                set(read ${source})
                if(main_source AND name STREQUAL main_name)
                    set(read ${main_source})
                endif()
                set_property(GLOBAL APPEND PROPERTY WF_TEST_BATCH_SOURCES_${program} "${target}|${source}|${read}")
            endif()
        endforeach()
        add_library(${target} OBJECT ${own_sources})
        target_link_libraries(${program} PRIVATE ${target})
        file(MAKE_DIRECTORY ${WF_TEST_BIN_DIR})
        file(CREATE_LINK ${program} ${WF_TEST_BIN_DIR}/${target} SYMBOLIC)
        set(command ${WF_TEST_BIN_DIR}/${target})
        set_property(GLOBAL APPEND PROPERTY WF_TEST_PROGRAM_MEMBERS "${program}\t${target}\t$<TARGET_OBJECTS:${target}>")
    endif()
    # Most tests declare no meta-object: they skip moc's step and its empty file.
    set_target_properties(${target} PROPERTIES AUTOMOC ${uses_moc})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} wf_test_support GTest::gtest GTest::gmock)
    if(WF_PRECOMPILED_HEADERS)
        target_precompile_headers(${target} REUSE_FROM wf_pch_tests)
    endif()

    set_property(TARGET ${target} PROPERTY WF_TEST_COMMAND ${command})
    set(names ${target})
    if(ARG_WAYLAND)
        set(names "")
        foreach(desktop IN LISTS ARG_DESKTOPS)
            add_test(NAME ${target}_${desktop} COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-wayland ${desktop} ${command})
            list(APPEND names ${target}_${desktop})
        endforeach()
        list(APPEND ARG_LABEL wayland)
        set(ARG_WRAPPER with-wayland)
    elseif(ARG_WRAPPER)
        add_test(NAME ${target} COMMAND ${PROJECT_SOURCE_DIR}/scripts/${ARG_WRAPPER} ${command})
    else()
        add_test(NAME ${target} COMMAND ${command})
    endif()
    if(NOT ARG_TIMEOUT)
        if(ARG_WAYLAND)
            set(ARG_TIMEOUT ${WF_TIMEOUT_DESKTOP})
        elseif(ARG_WRAPPER)
            set(ARG_TIMEOUT ${WF_TIMEOUT_WRAPPER})
        else()
            set(ARG_TIMEOUT ${WF_TIMEOUT_UNIT})
        endif()
    endif()
    set_tests_properties(${names} PROPERTIES
        LABELS "${ARG_LABEL}"
        TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "WF_SOURCE_DIR=${PROJECT_SOURCE_DIR};WF_DEPS_PREFIX=${WF_DEPS_PREFIX};\
${WF_SANITIZER_TEST_ENVIRONMENT};${ARG_ENVIRONMENT}")
    if(ARG_WAYLAND)
        foreach(desktop IN LISTS ARG_DESKTOPS)
            wf_wayland_session_properties(${target}_${desktop} ${desktop})
        endforeach()
    endif()
endfunction()

set(WF_WAYLAND_DESKTOPS gnome kde sway)

# What a test inside scripts/with-wayland <desktop> costs the machine: GNOME's
# shell starts its own JavaScript engine and a software renderer, about two
# processors' worth while it starts, so ctest counts it as two.
function(wf_wayland_session_properties test desktop)
    if(desktop STREQUAL "gnome")
        set_tests_properties(${test} PROPERTIES PROCESSORS 2)
    endif()
endfunction()

# Registers the program of an existing test <target> once more per headless
# Wayland desktop (scripts/with-wayland), as <name>_gnome, <name>_kde and
# <name>_sway with the labels given and `wayland`; ENVIRONMENT adds variables
# (GTEST_FILTER picks the cases that belong there). DESKTOPS narrows the
# desktops to those named.
function(wf_add_wayland_test name)
    cmake_parse_arguments(ARG "" "TARGET;TIMEOUT" "LABEL;ENVIRONMENT;DESKTOPS" ${ARGN})
    if(NOT ARG_DESKTOPS)
        set(ARG_DESKTOPS ${WF_WAYLAND_DESKTOPS})
    endif()
    get_property(command TARGET ${ARG_TARGET} PROPERTY WF_TEST_COMMAND)
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT ${WF_TIMEOUT_DESKTOP})
    endif()
    foreach(desktop IN LISTS ARG_DESKTOPS)
        add_test(NAME ${name}_${desktop} COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-wayland ${desktop} ${command})
        set_tests_properties(${name}_${desktop} PROPERTIES
            LABELS "${ARG_LABEL};wayland"
            TIMEOUT ${ARG_TIMEOUT}
            ENVIRONMENT "WF_SOURCE_DIR=${PROJECT_SOURCE_DIR};WF_DEPS_PREFIX=${WF_DEPS_PREFIX};\
${WF_SANITIZER_TEST_ENVIRONMENT};${ARG_ENVIRONMENT}")
        wf_wayland_session_properties(${name}_${desktop} ${desktop})
    endforeach()
endfunction()

# The sanitisers' suppression files, for every test and for the programs a
# test starts (the application itself in the end-to-end tests).
set(WF_SANITIZER_TEST_ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp;\
TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp second_deadlock_stack=1 die_after_fork=0 history_size=7")

# Lists every test with its program and object files for the check of names
# defined twice in one program (tests/Build/check_test_programs.py).
function(wf_write_test_program_list file)
    get_property(members GLOBAL PROPERTY WF_TEST_PROGRAM_MEMBERS)
    list(JOIN members "\n" content)
    file(GENERATE OUTPUT ${file} CONTENT "${content}\n")
endfunction()

# The executable of the tests in the current folder (wf_tests_ui_settings for
# tests/UI/Settings), created with the first of them.
function(_wf_test_program_of_folder out)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
    string(REGEX REPLACE "[^A-Za-z0-9]+" "_" folder "${folder}")
    string(TOLOWER "wf_tests_${folder}" program)
    string(REGEX REPLACE "_$" "" program "${program}")
    if(NOT TARGET ${program})
        add_executable(${program} $<TARGET_OBJECTS:wf_test_program>)
        target_link_libraries(${program} PRIVATE GTest::gtest)
        if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=thread")
            # The thread-sanitiser shim in the program's objects calls into Qt,
            # also in programs whose tests use no Qt themselves.
            target_link_libraries(${program} PRIVATE Qt6::Core)
        endif()
        # The arguments of a deferred call are read when it runs: pass the name now.
        cmake_language(EVAL CODE "cmake_language(DEFER CALL _wf_compile_test_batches ${program})")
    endif()
    set(${out} ${program} PARENT_SCOPE)
endfunction()

# The member's compiled sources: its own main() (if any) is renamed
# wf_test_main_<target> by a file that includes the source, and a generated
# file registers the member with the program (tests/support/TestProgram.h).
function(_wf_test_member_sources target sources main_source relative_sources out)
    set(folder ${CMAKE_CURRENT_BINARY_DIR}/${target}_member)
    set(main_declaration "")
    set(main_pointer nullptr)
    if(main_source IN_LIST sources)
        get_filename_component(name ${main_source} NAME)
        file(RELATIVE_PATH include ${folder} ${main_source})
        file(CONFIGURE OUTPUT ${folder}/${name} CONTENT "\
// ${name} with its main() as this test's entry in the folder's test program.
#define main wf_test_main_${target}
#include \"${include}\"
#undef main
" @ONLY)
        list(REMOVE_ITEM sources ${main_source})
        list(APPEND sources ${folder}/${name})
        set(main_declaration "int wf_test_main_${target}(int argc, char** argv);\n")
        set(main_pointer &wf_test_main_${target})
    endif()
    list(TRANSFORM relative_sources PREPEND "\"")
    list(TRANSFORM relative_sources APPEND "\"")
    list(JOIN relative_sources ", " source_list)
    file(CONFIGURE OUTPUT ${folder}/Member.cpp CONTENT "\
// The test ${target} in the program of its folder.
#include \"support/TestProgram.h\"

${main_declaration}
namespace {
[[maybe_unused]] const bool registered = wf::test::registerTestProgramMember({\"${target}\", {${source_list}}, ${main_pointer}});
}
" @ONLY)
    set_source_files_properties(${folder}/Member.cpp PROPERTIES SKIP_PRECOMPILE_HEADERS ON SKIP_AUTOMOC ON)
    list(APPEND sources ${folder}/Member.cpp)
    set(${out} ${sources} PARENT_SCOPE)
endfunction()

# The tests of a folder compiled a few sources at a time: each batch is one
# compilation that includes its sources one after another (as the libraries'
# unity builds do), so gtest, Qt and the project's headers are read once per
# batch instead of once per test file. cmake/unity_groups.py keeps sources that
# declare the same name at file scope apart. Batch files include their sources
# through the include path ("tests/Layer2/CasingTests.cpp"), which the compiler
# cache makes relative: objects are shared between clones, and a test still
# reports the file it is defined in. A source whose test has compile options of
# its own, or that is alone in its batch, is compiled by itself.
option(WF_UNITY_BUILD_TESTS "Compile each folder's test sources in batches (needs WF_UNITY_BUILD)" ON)
find_program(WF_PYTHON3 python3)
function(_wf_compile_test_batches program)
    get_property(entries GLOBAL PROPERTY WF_TEST_BATCH_SOURCES_${program})
    # What every target of the folder starts with (add_compile_options and the like).
    get_directory_property(folder_definitions COMPILE_DEFINITIONS)
    get_directory_property(folder_options COMPILE_OPTIONS)
    set(members "")
    set(paths "")
    set(reads "")
    foreach(entry IN LISTS entries)
        string(REPLACE "|" ";" fields "${entry}")
        list(GET fields 0 member)
        list(GET fields 1 path)
        list(GET fields 2 read)
        get_target_property(definitions ${member} COMPILE_DEFINITIONS)
        get_target_property(options ${member} COMPILE_OPTIONS)
        if(definitions STREQUAL "${folder_definitions}")
            set(definitions "")
        endif()
        if(options STREQUAL "${folder_options}")
            set(options "")
        endif()
        if(NOT WF_UNITY_BUILD OR NOT WF_UNITY_BUILD_TESTS OR NOT WF_PYTHON3 OR definitions OR options)
            target_sources(${member} PRIVATE ${path})
        else()
            list(APPEND members ${member})
            list(APPEND paths ${path})
            list(APPEND reads ${read})
        endif()
    endforeach()
    if(NOT paths)
        return()
    endif()
    execute_process(
        COMMAND ${WF_PYTHON3} ${PROJECT_SOURCE_DIR}/cmake/unity_groups.py ${WF_UNITY_BUILD_BATCH_SIZE} ${reads}
        OUTPUT_VARIABLE groups RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "cmake/unity_groups.py failed for ${program}")
    endif()
    set(folder ${CMAKE_CURRENT_BINARY_DIR}/${program}_batches)
    set(batches "")
    set(libraries "")
    list(LENGTH paths count)
    math(EXPR last "${count} - 1")
    foreach(index RANGE ${last})
        list(GET groups ${index} group)
        list(APPEND batches ${group})
        list(APPEND batch_${group} ${index})
    endforeach()
    list(REMOVE_DUPLICATES batches)
    set(batch_files "")
    foreach(group IN LISTS batches)
        list(LENGTH batch_${group} size)
        if(size EQUAL 1)
            list(GET paths ${batch_${group}} path)
            list(GET members ${batch_${group}} member)
            target_sources(${member} PRIVATE ${path})
            continue()
        endif()
        set(content "// Test sources of ${program} compiled together.\n")
        foreach(index IN LISTS batch_${group})
            list(GET paths ${index} path)
            list(GET members ${index} member)
            file(RELATIVE_PATH include ${PROJECT_SOURCE_DIR} ${path})
            if(include MATCHES "^\\.\\./")
                file(RELATIVE_PATH include ${folder} ${path})
            endif()
            string(APPEND content "#include \"${include}\"\n")
            get_target_property(linked ${member} LINK_LIBRARIES)
            list(APPEND libraries ${linked})
        endforeach()
        file(CONFIGURE OUTPUT ${folder}/batch_${group}.cpp CONTENT "${content}")
        list(APPEND batch_files ${folder}/batch_${group}.cpp)
    endforeach()
    if(NOT batch_files)
        return()
    endif()
    list(REMOVE_DUPLICATES libraries)
    add_library(${program}_batches OBJECT ${batch_files})
    set_target_properties(${program}_batches PROPERTIES AUTOMOC OFF)
    target_include_directories(${program}_batches PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR})
    target_link_libraries(${program}_batches PRIVATE ${libraries})
    # A class of one source holding a type of its anonymous namespace (see wf_use_unity_build).
    target_compile_options(${program}_batches PRIVATE -Wno-subobject-linkage)
    if(WF_PRECOMPILED_HEADERS)
        target_precompile_headers(${program}_batches REUSE_FROM wf_pch_tests)
    endif()
    target_link_libraries(${program} PRIVATE ${program}_batches)
    set_property(GLOBAL APPEND PROPERTY WF_TEST_PROGRAM_MEMBERS
        "${program}\t${program}_batches\t$<TARGET_OBJECTS:${program}_batches>")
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
