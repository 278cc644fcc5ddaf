# Widgets that bind to view models: a source file of a widget library listed
# below includes, of the project's own headers, only those of its own area
# (its view models and its own widgets), of UI/Components, and the setting
# handle type "Settings/Setting.h"; everything else it needs (stores,
# controllers, the settings object) reaches it through its view model. Qt and
# the standard library come in by angle brackets and are not checked.
#
# Every widget library of src/UI is on the list; a new one joins it.
#
#   wf_view_binding_violations(<src dir> <out var> <file>...)
#       Every include against the rule in the files (relative to <src dir>),
#       one "file: includes <header> (…)" per entry.
#   wf_check_view_bindings(<src dir> [LIBRARIES <target>...])
#       Stops with an error listing the violations in the sources (and their
#       headers) of the listed widget libraries (default: the list below),
#       and repeats the check as a build step whenever one of them changes.
#   cmake -DVIEW_SOURCE_DIR=<src dir> -DFILE_LIST=<file> [-DSTAMP=<file>] -P cmake/ViewBindings.cmake
#       The same check as a build step over the files listed in <file>.

if(CMAKE_SCRIPT_MODE_FILE)
    cmake_policy(VERSION 3.25)
endif()

set(WF_VIEW_BOUND_LIBRARIES
    wf_ui_symbols
    wf_ui_components
    wf_ui_keycaps
    wf_ui_remote_api
    wf_ui_model_rows
    wf_ui_overlay
    wf_ui_about
    wf_ui_settings_sections
    wf_ui_settings
    wf_ui_speech_sections
    wf_ui_menu
    wf_ui_onboarding
    wf_ui_lexicon
    wf_ui_lexicon_tools
    wf_ui_history
    wf_ui_models
    wf_ui_mainwindow
    wf_ui_main_menu
    wf_ui_dashboard)

set(WF_VIEW_BOUND_ALLOWED_HEADERS "Settings/Setting.h")

# Areas are named as the order of areas names them.
if(NOT COMMAND _wf_area_of)
    include(${CMAKE_CURRENT_LIST_DIR}/AreaOrder.cmake)
endif()

function(wf_view_binding_violations src_dir out)
    set(found "")
    foreach(file IN LISTS ARGN)
        _wf_area_of("${file}" own)
        _wf_project_includes("${src_dir}/${file}" headers)
        foreach(header IN LISTS headers)
            if(header IN_LIST WF_VIEW_BOUND_ALLOWED_HEADERS)
                continue()
            endif()
            _wf_area_of("${header}" theirs)
            if(NOT theirs STREQUAL own AND NOT theirs STREQUAL "UI/Components")
                list(APPEND found
                     "${file}: includes ${header} (a view-bound widget file includes its own area, UI/Components and Qt only)")
            endif()
        endforeach()
    endforeach()
    set(${out} "${found}" PARENT_SCOPE)
endfunction()

# The sources of `libraries` relative to `src_dir`, with the header beside
# each source file.
function(_wf_view_bound_files src_dir libraries out)
    set(files "")
    foreach(library IN LISTS libraries)
        if(NOT TARGET ${library})
            message(FATAL_ERROR "cmake/ViewBindings.cmake lists ${library}, which is no target")
        endif()
        get_target_property(dir ${library} SOURCE_DIR)
        get_target_property(sources ${library} SOURCES)
        foreach(source IN LISTS sources)
            cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${dir}" NORMALIZE)
            cmake_path(IS_PREFIX src_dir "${source}" NORMALIZE inside)
            if(NOT inside OR NOT source MATCHES "\\.(cpp|h|hpp)$" OR NOT EXISTS "${source}")
                continue()
            endif()
            list(APPEND files "${source}")
            if(source MATCHES "\\.cpp$")
                string(REGEX REPLACE "\\.cpp$" ".h" header "${source}")
                if(EXISTS "${header}")
                    list(APPEND files "${header}")
                endif()
            endif()
        endforeach()
    endforeach()
    list(REMOVE_DUPLICATES files)
    set(relative "")
    foreach(file IN LISTS files)
        cmake_path(RELATIVE_PATH file BASE_DIRECTORY "${src_dir}")
        list(APPEND relative "${file}")
    endforeach()
    list(SORT relative)
    set(${out} "${relative}" PARENT_SCOPE)
endfunction()

function(_wf_fail_on_view_binding_violations found)
    if(found)
        list(JOIN found "\n  " text)
        message(FATAL_ERROR "Widgets reaching past their view models:\n  ${text}")
    endif()
endfunction()

function(wf_check_view_bindings src_dir)
    cmake_parse_arguments(ARG "" "" "LIBRARIES" ${ARGN})
    if(NOT DEFINED ARG_LIBRARIES)
        set(ARG_LIBRARIES ${WF_VIEW_BOUND_LIBRARIES})
    endif()
    _wf_view_bound_files("${src_dir}" "${ARG_LIBRARIES}" files)
    wf_view_binding_violations("${src_dir}" found ${files})
    _wf_fail_on_view_binding_violations("${found}")

    # Again as a build step, so an include added after configuring fails the
    # build too.
    set(list_file "${CMAKE_BINARY_DIR}/view-bound-files.txt")
    file(WRITE "${list_file}" "${files}")
    set(absolute "")
    foreach(file IN LISTS files)
        list(APPEND absolute "${src_dir}/${file}")
    endforeach()
    set(stamp "${CMAKE_BINARY_DIR}/view-bindings.stamp")
    add_custom_command(OUTPUT "${stamp}"
        COMMAND ${CMAKE_COMMAND} -DVIEW_SOURCE_DIR=${src_dir} -DFILE_LIST=${list_file} -DSTAMP=${stamp}
                -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
        DEPENDS ${absolute} "${list_file}" ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
        COMMENT "Checking that view-bound widgets include only their view models"
        VERBATIM)
    add_custom_target(wf_view_bindings ALL DEPENDS "${stamp}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND VIEW_SOURCE_DIR AND FILE_LIST)
    file(READ "${FILE_LIST}" files)
    wf_view_binding_violations("${VIEW_SOURCE_DIR}" found ${files})
    _wf_fail_on_view_binding_violations("${found}")
    if(STAMP)
        file(TOUCH "${STAMP}")
    endif()
endif()
