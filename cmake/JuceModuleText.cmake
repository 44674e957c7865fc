# Helpers for the build steps that compile a copy of a JUCE module with a few
# exact text changes: a change whose text is not found fails the configure step,
# and a changed file is written only when its text changes, so that a new
# configure does not rebuild what includes it. A change whose text is found
# more than once fails too.

function(veltrix_replace_once variable what from to)
    string(FIND "${${variable}}" "${from}" _at)
    if(_at EQUAL -1)
        message(FATAL_ERROR "${what} differs from the JUCE 7 text this build changes:\n${from}")
    endif()
    # Found twice, the text is not the one place this change means.
    string(FIND "${${variable}}" "${from}" _last REVERSE)
    if(NOT _last EQUAL _at)
        message(FATAL_ERROR "${what} holds more than once the JUCE 7 text this build changes once:\n${from}")
    endif()
    string(REPLACE "${from}" "${to}" _result "${${variable}}")
    set(${variable} "${_result}" PARENT_SCOPE)
endfunction()

function(veltrix_write_if_changed path text)
    file(WRITE "${path}.new" "${text}")
    file(COPY_FILE "${path}.new" "${path}" ONLY_IF_DIFFERENT)
    file(REMOVE "${path}.new")
endfunction()

# veltrix_read_juce_file(<variable> <path>): reads a JUCE file the build
# changes, and configures again when that file changes (a new JUCE package).
function(veltrix_read_juce_file variable path)
    file(READ "${path}" _text)
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
    set(${variable} "${_text}" PARENT_SCOPE)
endfunction()
