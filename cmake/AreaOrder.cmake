# The order of the areas below src/, from the ground up. A source file may
# include headers of its own area and of the areas before it, never of one
# after it. Folders below UI/ are areas of their own ("UI/Menu").
#
#   wf_area_order_violations(<src dir> <out var>)
#       Every include of a later area, one "file: includes <header>" per entry.
#   wf_check_area_order(<src dir>)
#       Stops with an error listing the violations (configure time).
#   cmake -DSOURCE_DIR=<src dir> [-DSTAMP=<file>] -P cmake/AreaOrder.cmake
#       The same check as a build step (wf_add_area_order_check()).

set(WF_AREA_ORDER
    Foundation
    Text
    Diagnostics
    Logging
    Storage
    Net
    Crypto
    Platform
    Desktop
    Models
    AudioStack
    Hotkey
    Transcription
    Layer2
    Lexicon
    PostProcessing
    WortfunkLlama
    Layer3
    History
    Injection
    Settings
    Supervision
    EgressAPI
    Benchmark
    Updates
    Dictation
    UI/Components
    UI/Menu
    UI/Overlay
    UI/Dashboard
    UI/Models
    UI/Onboarding
    UI/History
    UI/Lexicon
    UI/Settings
    UI/About
    UI/MainWindow
    Bootstrap)

# The area of a path relative to src/ ("UI/Menu/TrayModel.h" -> "UI/Menu").
function(_wf_area_of relative out)
    string(REPLACE "/" ";" parts "${relative}")
    list(LENGTH parts count)
    list(GET parts 0 area)
    if(area STREQUAL "UI" AND count GREATER 2)
        list(GET parts 1 sub)
        set(area "UI/${sub}")
    endif()
    set(${out} "${area}" PARENT_SCOPE)
endfunction()

# The project headers `path` includes: quoted includes with a folder
# ("Area/Header.h"); a header beside the file needs no check.
function(_wf_project_includes path out)
    set(headers "")
    file(STRINGS "${path}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
        if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+/[^\"]+)\"")
            list(APPEND headers "${CMAKE_MATCH_1}")
        endif()
    endforeach()
    set(${out} "${headers}" PARENT_SCOPE)
endfunction()

function(wf_area_order_violations src_dir out)
    file(GLOB_RECURSE files RELATIVE "${src_dir}" "${src_dir}/*.h" "${src_dir}/*.hpp" "${src_dir}/*.cpp")
    list(SORT files)
    set(found "")
    foreach(file IN LISTS files)
        if(NOT file MATCHES "/")
            continue()
        endif()
        _wf_area_of("${file}" own)
        list(FIND WF_AREA_ORDER "${own}" own_rank)
        if(own_rank EQUAL -1)
            list(APPEND found "${file}: area ${own} is not in the area order (cmake/AreaOrder.cmake)")
            continue()
        endif()
        _wf_project_includes("${src_dir}/${file}" headers)
        foreach(header IN LISTS headers)
            _wf_area_of("${header}" theirs)
            list(FIND WF_AREA_ORDER "${theirs}" their_rank)
            if(their_rank GREATER own_rank)
                list(APPEND found "${file}: includes ${header} (${own} is below ${theirs})")
            endif()
        endforeach()
    endforeach()
    set(${out} "${found}" PARENT_SCOPE)
endfunction()

function(wf_check_area_order src_dir)
    wf_area_order_violations("${src_dir}" found)
    if(found)
        list(JOIN found "\n  " text)
        message(FATAL_ERROR "Includes against the order of areas:\n  ${text}")
    endif()
endfunction()

# A build step that repeats the check whenever a source file changes, so an
# include added after configuring fails the build too.
function(wf_add_area_order_check src_dir)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${src_dir}/*.h" "${src_dir}/*.hpp" "${src_dir}/*.cpp")
    set(stamp "${CMAKE_BINARY_DIR}/area-order.stamp")
    add_custom_command(OUTPUT "${stamp}"
        COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${src_dir} -DSTAMP=${stamp}
                -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
        DEPENDS ${sources} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
        COMMENT "Checking the order of areas"
        VERBATIM)
    add_custom_target(wf_area_order ALL DEPENDS "${stamp}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND SOURCE_DIR)
    wf_check_area_order("${SOURCE_DIR}")
    if(STAMP)
        file(TOUCH "${STAMP}")
    endif()
endif()
