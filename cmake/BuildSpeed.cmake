# What keeps a cold build short and a second clone's build cached.
#
#   WF_LINKER                 the linker (-fuse-ld=): lld by default, the compiler's own when it is missing
#   WF_PRECOMPILED_HEADERS    the standard library, Qt and gtest parsed once per kind of target
#   WF_UNITY_BUILD            a library's sources compiled a few at a time in one compilation
#
# ccache keys objects on paths relative to the clone (any folder hits what an
# earlier build of another clone stored) and accepts the precompiled headers.

# --- Linker --------------------------------------------------------------------
set(WF_LINKER "lld" CACHE STRING "Linker passed as -fuse-ld= (lld, mold, gold, bfd); empty: the compiler's default")
if(WF_LINKER)
    include(CheckLinkerFlag)
    check_linker_flag(CXX "-fuse-ld=${WF_LINKER}" WF_LINKER_${WF_LINKER}_WORKS)
    if(WF_LINKER_${WF_LINKER}_WORKS)
        add_link_options(-fuse-ld=${WF_LINKER})
    else()
        message(STATUS "The ${WF_LINKER} linker is not installed: linking with the compiler's default")
    endif()
endif()

# --- ccache --------------------------------------------------------------------
# Set here rather than by the caller, so any way of starting the build gets it.
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "(^|/)ccache$")
    find_program(WF_ENV_PROGRAM env REQUIRED)
    set(wf_ccache_launcher ${WF_ENV_PROGRAM}
        CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
        CCACHE_NOHASHDIR=1
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        ${CMAKE_CXX_COMPILER_LAUNCHER})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${wf_ccache_launcher})
    if(CMAKE_C_COMPILER_LAUNCHER MATCHES "(^|/)ccache$")
        set(CMAKE_C_COMPILER_LAUNCHER ${wf_ccache_launcher})
    endif()
endif()

# --- moc --------------------------------------------------------------------------
# CMAKE_AUTOMOC gives every Qt target a moc step and a file of moc output to
# compile, also when none of its sources declares a meta-object: most libraries
# and every test program. Once all targets exist, targets whose sources (and
# the headers of the same name, which moc reads too) declare no meta-object and
# include no moc output are built without moc. A source that does not exist
# yet (generated) keeps moc on.
function(_wf_targets_of_folder folder out)
    get_directory_property(targets DIRECTORY ${folder} BUILDSYSTEM_TARGETS)
    get_directory_property(children DIRECTORY ${folder} SUBDIRECTORIES)
    foreach(child IN LISTS children)
        _wf_targets_of_folder(${child} more)
        list(APPEND targets ${more})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(_wf_automoc_where_needed)
    _wf_targets_of_folder(${CMAKE_SOURCE_DIR} targets)
    foreach(target IN LISTS targets)
        get_target_property(automoc ${target} AUTOMOC)
        if(NOT automoc)
            continue()
        endif()
        get_target_property(sources ${target} SOURCES)
        get_target_property(folder ${target} SOURCE_DIR)
        set(needs_moc OFF)
        foreach(source IN LISTS sources)
            if(source MATCHES "^\\$<")
                continue()
            endif()
            get_filename_component(path ${source} ABSOLUTE BASE_DIR ${folder})
            string(REGEX REPLACE "\\.[^./]+$" "" stem ${path})
            foreach(file IN ITEMS ${path} ${stem}.h ${stem}.hpp ${stem}_p.h)
                if(file STREQUAL path AND NOT EXISTS ${file})
                    set(needs_moc ON)
                elseif(EXISTS ${file})
                    file(STRINGS ${file} lines REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE|Q_PLUGIN_METADATA|moc_|\\.moc\"")
                    if(lines)
                        set(needs_moc ON)
                    endif()
                endif()
            endforeach()
            if(needs_moc)
                break()
            endif()
        endforeach()
        if(NOT needs_moc)
            set_target_properties(${target} PROPERTIES AUTOMOC OFF)
        endif()
    endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _wf_automoc_where_needed)

# --- Precompiled headers ---------------------------------------------------------
# One precompiled header per kind of target, built once by a small target of its
# own and reused by every target of that kind:
#   core      what nearly every source includes: Qt's string and object, the
#             common containers (libraries that use Qt)
#   widgets   core and the basic widgets and layouts (libraries that use Qt Widgets)
#   tests     core and gtest (every test source)
# They hold only headers that most sources read anyway: GCC loads the whole
# precompiled header into every compilation, so a larger one costs more than
# it saves. A precompiled header is used only with the macro definitions it was
# built with; -Winvalid-pch with -Werror turns a mismatch into a build error.
option(WF_PRECOMPILED_HEADERS "Precompile the headers nearly every source includes (Qt Core, gtest)" ON)
# -pthread defines _REENTRANT, which the C library's headers read: the
# pkg-config flags of several libraries bring it to their users, so every
# source gets it and all of them can share one precompiled header.
add_compile_options(-pthread)

set(WF_PCH_CORE_HEADERS <functional> <map> <memory> <optional> <string> <vector> <QObject> <QString>)
set(WF_PCH_WIDGETS_HEADERS <QHBoxLayout> <QLabel> <QPointer> <QVBoxLayout> <QWidget>)
set(WF_PCH_TEST_HEADERS <gtest/gtest.h>)

# Creates the targets that build the precompiled headers (after Qt and GTest are found).
function(wf_add_precompiled_header_targets)
    if(NOT WF_PRECOMPILED_HEADERS)
        return()
    endif()
    set(source ${CMAKE_BINARY_DIR}/generated/precompiled.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "// Builds the precompiled header of its target.\n")

    add_library(wf_pch_core OBJECT ${source})
    target_link_libraries(wf_pch_core PRIVATE Qt6::Core)
    target_precompile_headers(wf_pch_core PRIVATE ${WF_PCH_CORE_HEADERS})

    find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets)
    add_library(wf_pch_widgets OBJECT ${source})
    target_link_libraries(wf_pch_widgets PRIVATE Qt6::Widgets)
    target_precompile_headers(wf_pch_widgets PRIVATE ${WF_PCH_CORE_HEADERS} ${WF_PCH_WIDGETS_HEADERS})

    if(BUILD_TESTING)
        add_library(wf_pch_tests OBJECT ${source})
        target_link_libraries(wf_pch_tests PRIVATE Qt6::Core GTest::gtest)
        target_precompile_headers(wf_pch_tests PRIVATE ${WF_PCH_CORE_HEADERS} ${WF_PCH_TEST_HEADERS})
    endif()
endfunction()

# Gives an area library the precompiled header of its kind: Qt Widgets users the
# widgets one, other Qt users the core one, libraries without Qt none. What a
# library uses is known from its dependencies, which are created before it.
function(wf_use_library_precompiled_header target deps)
    set(uses_qt OFF)
    set(uses_widgets OFF)
    foreach(dep IN LISTS deps)
        if(dep MATCHES "^Qt6?::Widgets$")
            set(uses_widgets ON)
        elseif(TARGET ${dep})
            get_target_property(dep_uses_widgets ${dep} WF_USES_WIDGETS)
            if(dep_uses_widgets)
                set(uses_widgets ON)
            endif()
        endif()
        if(dep MATCHES "^Qt6?::")
            set(uses_qt ON)
        elseif(TARGET ${dep})
            get_target_property(dep_uses_qt ${dep} WF_USES_QT)
            if(dep_uses_qt)
                set(uses_qt ON)
            endif()
        endif()
    endforeach()
    set_target_properties(${target} PROPERTIES WF_USES_QT ${uses_qt} WF_USES_WIDGETS ${uses_widgets})
    if(NOT WF_PRECOMPILED_HEADERS)
        return()
    elseif(uses_widgets)
        target_precompile_headers(${target} REUSE_FROM wf_pch_widgets)
    elseif(uses_qt)
        target_precompile_headers(${target} REUSE_FROM wf_pch_core)
    endif()
endfunction()

# --- Unity builds ----------------------------------------------------------------
# An area library's sources are compiled in batches: each batch is one
# compilation that includes its sources one after another, so the headers they
# share are read and their inline code compiled once per batch instead of once
# per source. The batch size is the trade against an incremental rebuild: a
# touched source recompiles its whole batch. New sources join a batch by
# themselves; a source that defines a name of file scope (anonymous namespace,
# static) that another source of its library defines too cannot share a
# compilation with it: give one of them a distinct name, or list it below.
# (Sources with compile definitions of their own are compiled alone anyway.)
option(WF_UNITY_BUILD "Compile each library's sources in batches (unity build)" ON)
set(WF_UNITY_BUILD_BATCH_SIZE 8 CACHE STRING "Sources per unity batch")

# Compiled on their own: each shares a file-scope name with another source of
# its library (log helpers, colours, small parsers).
set(WF_UNITY_BUILD_EXCLUDED
    src/Bootstrap/AppDependenciesWiring.cpp
    src/Bootstrap/DictationAssembly.cpp
    src/Bootstrap/EmergencyQuit.cpp
    src/Bootstrap/Relaunch.cpp
    src/History/HistoryDatabase.cpp
    src/History/HistoryExporter.cpp
    src/History/HistoryMigrationPlan.cpp
    src/Layer2/BundledReferenceSteps.cpp
    src/Layer2/EmailJoinedRecovery.cpp
    src/Layer2/GeoCodeFormatter.cpp
    src/Layer2/NumberNormalizer.cpp
    src/Layer2/PostProcessor.cpp
    src/Lexicon/LexiconLibraryDocument.cpp
    src/Models/ModelCatalogue.cpp
    src/Models/StreamingDownloadHelper.cpp
    src/Supervision/STTEngineSwapSupervisor.cpp
    src/Text/Regex.cpp
    src/Transcription/WhisperCppEngine.cpp
    src/UI/History/HistoryClearPanelModel.cpp
    src/UI/History/HistoryLayerStack.cpp
    src/UI/History/HistoryRowParts.cpp
    src/UI/Lexicon/LexiconImportSheets.cpp
    src/UI/Menu/QuickSettingsView.cpp
    src/UI/Menu/TrayPanelModel.cpp)

# Called in the folder that creates the target; the batches are written when
# the folder is done, so source properties set after the target count too.
function(wf_use_unity_build target sources)
    if(NOT WF_UNITY_BUILD)
        return()
    endif()
    # A class defined in a source (a pimpl) may hold types of the source's
    # anonymous namespace; GCC warns about that once the source is included
    # by its batch, as it would in a header. Headers are still checked where
    # the tests include them one source at a time.
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
    # The arguments of a deferred call are read when it runs: pass the name now.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _wf_write_library_batches ${target})")
endfunction()

# Writes the batch files of a library: its sources in their order, a batch of
# WF_UNITY_BUILD_BATCH_SIZE after another. A batch includes its sources by
# their path in the tree ("src/Layer2/PostProcessor.cpp", the tree's root on the
# include path), not by an absolute path: the batch file, __FILE__ and the
# compiler's command are then the same in every clone, and ccache hits what a
# clone in another folder stored. A diagnostic still names the source itself.
# The sources stay in the target (moc reads them) but are compiled only
# through their batch. Compiled alone: a source listed in
# WF_UNITY_BUILD_EXCLUDED or marked SKIP_UNITY_BUILD_INCLUSION, one with
# compile settings of its own, a generated one, and one left alone in its batch.
function(_wf_write_library_batches target)
    get_target_property(sources ${target} SOURCES)
    set(members "")
    foreach(source IN LISTS sources)
        if(NOT source MATCHES "\\.(cpp|cc|cxx)$")
            continue()
        endif()
        get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
        file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${path})
        get_source_file_property(generated ${source} GENERATED)
        get_source_file_property(skip ${source} SKIP_UNITY_BUILD_INCLUSION)
        if(relative MATCHES "^\\.\\./" OR generated OR skip OR relative IN_LIST WF_UNITY_BUILD_EXCLUDED)
            continue()
        endif()
        set(own_settings OFF)
        foreach(property COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
            get_source_file_property(value ${source} ${property})
            if(value)
                set(own_settings ON)
            endif()
        endforeach()
        if(NOT own_settings)
            list(APPEND members "${source}|${relative}")
        endif()
    endforeach()

    set(folder ${CMAKE_CURRENT_BINARY_DIR}/${target}_batches)
    set(batch_files "")
    list(LENGTH members count)
    set(first 0)
    while(count GREATER first)
        list(SUBLIST members ${first} ${WF_UNITY_BUILD_BATCH_SIZE} batch)
        math(EXPR index "${first} / ${WF_UNITY_BUILD_BATCH_SIZE}")
        math(EXPR first "${first} + ${WF_UNITY_BUILD_BATCH_SIZE}")
        list(LENGTH batch size)
        if(size LESS 2)
            continue()
        endif()
        set(content "// Sources of ${target} compiled together.\n")
        foreach(entry IN LISTS batch)
            string(REPLACE "|" ";" fields "${entry}")
            list(GET fields 0 source)
            list(GET fields 1 include)
            string(APPEND content "#include \"${include}\"\n")
            set_source_files_properties(${source} PROPERTIES HEADER_FILE_ONLY ON)
        endforeach()
        file(CONFIGURE OUTPUT ${folder}/batch_${index}.cpp CONTENT "${content}")
        list(APPEND batch_files ${folder}/batch_${index}.cpp)
    endwhile()
    if(batch_files)
        set_source_files_properties(${batch_files} PROPERTIES SKIP_AUTOGEN ON)
        target_sources(${target} PRIVATE ${batch_files})
        target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
    endif()
endfunction()
