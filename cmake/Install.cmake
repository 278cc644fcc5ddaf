# What `cmake --install` puts where, in the GNU layout below the prefix
# (default /usr/local; -DCMAKE_INSTALL_PREFIX=$HOME/.local needs no root):
#
#   bin/wortfunk                         the program
#   lib/wortfunk/                        the pinned whisper.cpp / llama.cpp libraries
#   libexec/wortfunk/llama-server        the language-model helper, with links to them
#   share/wortfunk/                      reference data and help pages
#   share/applications, share/metainfo,
#   share/icons/hicolor                  what makes the desktop know the program
#   share/doc/wortfunk/copyright         the licences of what ships
#
# The program finds its libraries (run path), data and helper relative to its
# own file, so an installed tree works under any prefix and DESTDIR. The build
# tree mirrors the default layout beside build/bin.
#
# scripts/package turns the same layout into a Debian package below /usr
# (CPack, configured at the end of this file).
include(GNUInstallDirs)

set(WF_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR}/wortfunk)
set(WF_INSTALL_HELPERDIR ${CMAKE_INSTALL_LIBEXECDIR}/wortfunk)
set(WF_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/wortfunk)

# The path from one installed folder to another (both relative to the prefix).
function(_wf_install_relative out from to)
    file(RELATIVE_PATH relative "/prefix/${from}" "/prefix/${to}")
    set(${out} "${relative}" PARENT_SCOPE)
endfunction()
_wf_install_relative(WF_BIN_TO_LIBDIR ${CMAKE_INSTALL_BINDIR} ${WF_INSTALL_LIBDIR})
_wf_install_relative(WF_BIN_TO_HELPERDIR ${CMAKE_INSTALL_BINDIR} ${WF_INSTALL_HELPERDIR})
_wf_install_relative(WF_BIN_TO_DATADIR ${CMAKE_INSTALL_BINDIR} ${WF_INSTALL_DATADIR})
_wf_install_relative(WF_HELPER_TO_LIBDIR ${WF_INSTALL_HELPERDIR} ${WF_INSTALL_LIBDIR})

# --- The pinned libraries ------------------------------------------------------
# What the program and the helper load from the dependency prefix: the shared
# objects under their sonames (real file and soname link), ggml's CPU kernel
# variants (loaded at run time from beside libggml) and the helper's server
# library. The libraries find each other through their own run path ($ORIGIN).
set(WF_PINNED_LIBRARY_FILES "")
if(WF_DEPS_PREFIX)
    foreach(name ggml-base ggml llama llama-common mtmd whisper parakeet)
        file(GLOB found "${WF_DEPS_PREFIX}/lib/lib${name}.so.*")
        if(NOT found)
            message(WARNING "lib${name} not found in the dependency prefix; an install would lack it")
        endif()
        list(APPEND WF_PINNED_LIBRARY_FILES ${found})
    endforeach()
    file(GLOB cpu_variants "${WF_DEPS_PREFIX}/lib/libggml-cpu-*.so")
    list(APPEND WF_PINNED_LIBRARY_FILES ${cpu_variants})
    if(EXISTS "${WF_DEPS_PREFIX}/lib/libllama-server-impl.so")
        list(APPEND WF_PINNED_LIBRARY_FILES "${WF_DEPS_PREFIX}/lib/libllama-server-impl.so")
    endif()
    list(SORT WF_PINNED_LIBRARY_FILES)
    install(FILES ${WF_PINNED_LIBRARY_FILES} DESTINATION ${WF_INSTALL_LIBDIR})
endif()

# --- Licences ------------------------------------------------------------------
# Debian looks for them in share/doc/<package>.
install(FILES ${PROJECT_SOURCE_DIR}/resources/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/wortfunk)

# --- The Debian package ---------------------------------------------------------
# `cpack -G DEB` in a release build (scripts/package). The package installs the
# layout above below /usr. Its library dependencies come from dpkg-shlibdeps;
# the list below adds what the program loads or runs without linking it: Qt's
# SVG plugins, the sound back end and theme, and the tools it starts (zip,
# lsof, xdg-open). The package has no maintainer scripts: the
# desktop's menu and icon caches follow through dpkg's triggers, and nothing
# in the user's home folder is ever touched.
set(CPACK_PACKAGE_NAME wortfunk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Diktieren per Push-to-Talk für den Linux-Desktop")
set(CPACK_PACKAGE_DESCRIPTION
    "Taste halten, sprechen, loslassen: Wortfunk erkennt die Aufnahme (whisper.cpp
im eigenen Prozess oder ein entfernter Dienst), bereinigt sie mit deutschen
Textregeln, glättet sie auf Wunsch mit einem Sprachmodell und fügt sie in das
Programm ein, das vorne war.")
set(WF_PACKAGE_MAINTAINER "Wortfunk <wortfunk@localhost>" CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${WF_PACKAGE_MAINTAINER}")
# Staged through DESTDIR, so the install step that writes the desktop entry
# sees the package's prefix (/usr), not the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6svg6, libcanberra-pulse, sound-theme-freedesktop, zip, lsof, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "gnome-keyring | kwalletmanager, hunspell-de-de, hunspell-en-us, qt6-wayland, qt6-translations-l10n")
include(CPack)
