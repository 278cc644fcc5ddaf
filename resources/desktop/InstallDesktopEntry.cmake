# Install step: writes the desktop entry with the installed program's path in
# Exec, so the menu starts this copy whether or not its bin/ folder is on the
# PATH ($HOME/.local), and installs it. Set by the caller: WF_DESKTOP_TEMPLATE,
# WF_DESKTOP_STAGING, WF_PROGRAM_RELATIVE, WF_APPLICATIONS_DIR.
set(exec "${CMAKE_INSTALL_PREFIX}/${WF_PROGRAM_RELATIVE}")
string(REPLACE "%" "%%" exec "${exec}")
# Quoted as the desktop entry format wants it once the path holds anything
# beyond plain path characters; the format escapes a backslash once more.
if(NOT exec MATCHES "^[A-Za-z0-9/._+%-]+$")
    string(REPLACE "\\" "\\\\" exec "${exec}")
    foreach(reserved "\"" "`" "$")
        string(REPLACE "${reserved}" "\\${reserved}" exec "${exec}")
    endforeach()
    string(REPLACE "\\" "\\\\" exec "${exec}")
    set(exec "\"${exec}\"")
endif()
set(WF_DESKTOP_EXEC "${exec}")
configure_file("${WF_DESKTOP_TEMPLATE}" "${WF_DESKTOP_STAGING}" @ONLY)
file(INSTALL "${WF_DESKTOP_STAGING}" DESTINATION "${CMAKE_INSTALL_PREFIX}/${WF_APPLICATIONS_DIR}")
