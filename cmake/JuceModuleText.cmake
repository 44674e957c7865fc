# Helpers for the build steps that compile a copy of a JUCE module with a few
# exact text changes: a change whose text is not found fails the configure step,
# and a changed file is written only when its text changes, so that a new
# configure does not rebuild what includes it.

function(veltrix_replace_once variable what from to)
    string(FIND "${${variable}}" "${from}" _at)
    if(_at EQUAL -1)
        message(FATAL_ERROR "${what} differs from the JUCE 7 text this build changes:\n${from}")
    endif()
    string(REPLACE "${from}" "${to}" _result "${${variable}}")
    set(${variable} "${_result}" PARENT_SCOPE)
endfunction()

function(veltrix_write_if_changed path text)
    file(WRITE "${path}.new" "${text}")
    file(COPY_FILE "${path}.new" "${path}" ONLY_IF_DIFFERENT)
    file(REMOVE "${path}.new")
endfunction()
