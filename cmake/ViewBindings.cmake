# Widgets that bind to view models: a source file of a widget library below
# src/UI includes, of the project's own headers, only those of its own area
# (its view models and its own widgets), of UI/Components, and the setting
# handle type "Settings/Setting.h"; everything else it needs (stores,
# controllers, the settings object) reaches it through its view model. Qt and
# the standard library come in by angle brackets and are not checked.
#
# What a widget file can see counts, not only what it names: the headers it
# includes, and the headers those include, down to the last one, reach no
# store (a header "…Store.h") and not the settings object
# ("Settings/AppSettings.h"). A view model's header takes stores and the
# settings as forward declarations and setting handles, its source file
# includes them.
#
# Every widget library of src/UI is checked (the libraries declared with
# WIDGETS, WF_WIDGET_LIBRARIES); a new one joins by being declared so.
#
# The lexicon and history stores have ports of their own: no file below
# src/UI, view model or widget, includes "Lexicon/LexiconStore.h" or
# "History/HistoryStore.h"; the assemblies build the ports on the stores.
#
#   wf_view_binding_violations(<src dir> <out var> <file>...)
#       Every include against the rule in the files (relative to <src dir>),
#       one "file: includes <header> (…)" or "file: sees <header> through …"
#       per entry.
#   wf_ui_ported_store_violations(<src dir> <out var>)
#       Every include of a ported store below <src dir>/UI, one
#       "file: includes <header> (…)" per entry.
#   wf_check_view_bindings(<src dir> [LIBRARIES <target>...])
#       Stops with an error listing the violations in the sources (and their
#       headers) of the listed widget libraries (default: the widget
#       libraries below <src dir>/UI) and the includes of ported stores below
#       <src dir>/UI, and repeats the check as a build step whenever one of
#       the files changes.
#   cmake -DVIEW_SOURCE_DIR=<src dir> -DFILE_LIST=<file> [-DSTAMP=<file>] -P cmake/ViewBindings.cmake
#       The same check as a build step over the files listed in <file>.

if(CMAKE_SCRIPT_MODE_FILE)
    cmake_policy(VERSION 3.25)
endif()

set(WF_VIEW_BOUND_ALLOWED_HEADERS "Settings/Setting.h")
# What no header a bound widget file reaches may be: a store, the settings object.
set(WF_VIEW_BOUND_HIDDEN_HEADERS "Store\\.h$|^Settings/AppSettings\\.h$")
# The stores src/UI reaches only through their ports
# ("Lexicon/LexiconLibrariesPort.h", "History/HistoryRecordsPort.h").
set(WF_UI_PORTED_STORES "^(Lexicon/LexiconStore|History/HistoryStore)\\.h$")

# Areas are named as the order of areas names them.
if(NOT COMMAND _wf_area_of)
    include(${CMAKE_CURRENT_LIST_DIR}/AreaOrder.cmake)
endif()

# The project headers `file` (relative to `src_dir`) reaches through its
# includes, each with the header or file that included it first, as
# "header<via" entries in the order they were found. A header that is not
# in `src_dir` ends the walk there.
function(_wf_reached_headers src_dir file out)
    set(reached "")
    set(seen "${file}")
    set(queue "${file}")
    while(queue)
        list(POP_FRONT queue current)
        set(cache_key "_WF_VIEW_INCLUDES_${src_dir}/${current}")
        get_property(known GLOBAL PROPERTY ${cache_key} SET)
        if(known)
            get_property(headers GLOBAL PROPERTY ${cache_key})
        elseif(EXISTS "${src_dir}/${current}" AND NOT IS_DIRECTORY "${src_dir}/${current}")
            _wf_project_includes("${src_dir}/${current}" headers)
            set_property(GLOBAL PROPERTY ${cache_key} "${headers}")
        else()
            set(headers "")
        endif()
        foreach(header IN LISTS headers)
            if(NOT header IN_LIST seen)
                list(APPEND seen "${header}")
                list(APPEND queue "${header}")
                list(APPEND reached "${header}<${current}")
            endif()
        endforeach()
    endwhile()
    set(${out} "${reached}" PARENT_SCOPE)
endfunction()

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

        # What the file sees through the headers it includes.
        _wf_reached_headers("${src_dir}" "${file}" reached)
        set(parents "")
        foreach(entry IN LISTS reached)
            string(REPLACE "<" ";" pair "${entry}")
            list(GET pair 0 header)
            list(GET pair 1 via)
            set("parent_of_${header}" "${via}")
            if(NOT header MATCHES "${WF_VIEW_BOUND_HIDDEN_HEADERS}")
                continue()
            endif()
            set(chain "")
            while(NOT via STREQUAL file)
                list(PREPEND chain "${via}")
                set(via "${parent_of_${via}}")
            endwhile()
            if(chain)
                list(JOIN chain " -> " path)
                list(APPEND found
                     "${file}: sees ${header} through ${path} (a view-bound widget file reaches no store and not the settings object)")
            else()
                list(APPEND found
                     "${file}: sees ${header} (a view-bound widget file reaches no store and not the settings object)")
            endif()
        endforeach()
    endforeach()
    set(${out} "${found}" PARENT_SCOPE)
endfunction()

function(wf_ui_ported_store_violations src_dir out)
    file(GLOB_RECURSE files RELATIVE "${src_dir}" "${src_dir}/UI/*.h" "${src_dir}/UI/*.hpp" "${src_dir}/UI/*.cpp")
    list(SORT files)
    set(found "")
    foreach(file IN LISTS files)
        _wf_project_includes("${src_dir}/${file}" headers)
        foreach(header IN LISTS headers)
            if(header MATCHES "${WF_UI_PORTED_STORES}")
                list(APPEND found "${file}: includes ${header} (the views reach this store through its port)")
            endif()
        endforeach()
    endforeach()
    set(${out} "${found}" PARENT_SCOPE)
endfunction()

# The widget libraries defined in `src_dir`/UI, of those declared with
# WIDGETS (WF_WIDGET_LIBRARIES).
function(_wf_ui_widget_libraries src_dir out)
    get_property(libraries GLOBAL PROPERTY WF_WIDGET_LIBRARIES)
    set(bound "")
    foreach(library IN LISTS libraries)
        get_target_property(dir ${library} SOURCE_DIR)
        cmake_path(IS_PREFIX src_dir "${dir}" NORMALIZE inside_src)
        file(RELATIVE_PATH relative "${src_dir}" "${dir}")
        if(inside_src AND relative MATCHES "^UI(/|$)")
            list(APPEND bound ${library})
        endif()
    endforeach()
    set(${out} "${bound}" PARENT_SCOPE)
endfunction()

# The sources of `libraries` relative to `src_dir`, with the header beside
# each source file, and the header-only files of a library's folder (a
# header without a source file beside it) that its files include.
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
    set(queue ${files})
    while(queue)
        list(POP_FRONT queue file)
        cmake_path(GET file PARENT_PATH dir)
        _wf_project_includes("${file}" headers)
        foreach(header IN LISTS headers)
            set(path "${src_dir}/${header}")
            cmake_path(GET path PARENT_PATH header_dir)
            string(REGEX REPLACE "\\.(h|hpp)$" ".cpp" source "${path}")
            if(header_dir STREQUAL dir AND EXISTS "${path}" AND NOT EXISTS "${source}"
               AND NOT path IN_LIST files)
                list(APPEND files "${path}")
                list(APPEND queue "${path}")
            endif()
        endforeach()
    endwhile()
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
        message(FATAL_ERROR "Views reaching past their view models and ports:\n  ${text}")
    endif()
endfunction()

function(wf_check_view_bindings src_dir)
    cmake_parse_arguments(ARG "" "" "LIBRARIES" ${ARGN})
    if(NOT DEFINED ARG_LIBRARIES)
        _wf_ui_widget_libraries("${src_dir}" ARG_LIBRARIES)
        if(NOT ARG_LIBRARIES)
            message(FATAL_ERROR "no widget library below ${src_dir}/UI to check")
        endif()
    endif()
    _wf_view_bound_files("${src_dir}" "${ARG_LIBRARIES}" files)
    wf_view_binding_violations("${src_dir}" found ${files})
    wf_ui_ported_store_violations("${src_dir}" ported)
    list(APPEND found ${ported})
    _wf_fail_on_view_binding_violations("${found}")

    # Again as a build step, so an include added after configuring fails the
    # build too.
    set(list_file "${CMAKE_BINARY_DIR}/view-bound-files.txt")
    file(WRITE "${list_file}" "${files}")
    # The files and every project header they reach: a header that starts
    # to include a store repeats the check as well.
    set(absolute "")
    foreach(file IN LISTS files)
        list(APPEND absolute "${src_dir}/${file}")
        _wf_reached_headers("${src_dir}" "${file}" reached)
        foreach(entry IN LISTS reached)
            string(REGEX REPLACE "<.*$" "" header "${entry}")
            if(EXISTS "${src_dir}/${header}")
                list(APPEND absolute "${src_dir}/${header}")
            endif()
        endforeach()
    endforeach()
    # Every file below UI for the ported stores.
    file(GLOB_RECURSE ui_files CONFIGURE_DEPENDS "${src_dir}/UI/*.h" "${src_dir}/UI/*.hpp" "${src_dir}/UI/*.cpp")
    list(APPEND absolute ${ui_files})
    list(REMOVE_DUPLICATES absolute)
    set(stamp "${CMAKE_BINARY_DIR}/view-bindings.stamp")
    add_custom_command(OUTPUT "${stamp}"
        COMMAND ${CMAKE_COMMAND} -DVIEW_SOURCE_DIR=${src_dir} -DFILE_LIST=${list_file} -DSTAMP=${stamp}
                -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
        DEPENDS ${absolute} "${list_file}" ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
        COMMENT "Checking that view-bound widgets include only their view models and see no store"
        VERBATIM)
    add_custom_target(wf_view_bindings ALL DEPENDS "${stamp}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND VIEW_SOURCE_DIR AND FILE_LIST)
    file(READ "${FILE_LIST}" files)
    wf_view_binding_violations("${VIEW_SOURCE_DIR}" found ${files})
    wf_ui_ported_store_violations("${VIEW_SOURCE_DIR}" ported)
    list(APPEND found ${ported})
    _wf_fail_on_view_binding_violations("${found}")
    if(STAMP)
        file(TOUCH "${STAMP}")
    endif()
endif()
