# The build changes a few JUCE files. Each change is a unified diff in
# cmake/juce-patches/<JUCE version>/, made against that version's files with
# LF line ends, and applied to a copy of the module in the build tree: JUCE's
# own folder is never written.
#
# veltrix_patch_juce_module(<patch names> <module> <copy root>)
#   copies JUCE module <module> to <copy root>/<module>, and for each patch of
#   the list <patch names>, in order, checks with `patch --dry-run` (no fuzz)
#   that <patch name>.patch applies to the files it changes (as the patches
#   before it left them), then applies it. A JUCE whose text differs, or a
#   version with no patch of that name, stops the configure step naming the
#   patch and the version found. Changed files are written only when their text changes, so
#   a new configure does not rebuild what includes them; the JUCE files the
#   patch reads and the patch itself are configure dependencies.
#
# veltrix_compile_patched_juce_copy(<target> <module> <copy root> <source>)
#   makes every target that links the JUCE target <target> compile the copy of
#   module <module> under <copy root> instead of JUCE's own files: the target's
#   sources are pointed at the copy, and the configure step stops when the
#   copy's <source> (a path below the module) is not among them.
#
# Reads JUCE_MODULES_DIR and JUCE_VERSION (set by find_package(JUCE)), and
# VELTRIX_JUCE_PATCHES_DIR when set (tests point it at patches of their own).

if(NOT VELTRIX_JUCE_PATCHES_DIR)
    set(VELTRIX_JUCE_PATCHES_DIR "${CMAKE_CURRENT_LIST_DIR}/juce-patches")
endif()

function(veltrix_patch_juce_module patch_names module copy_root)
    find_program(VELTRIX_PATCH_PROGRAM patch REQUIRED)

    set(_patches "")
    set(_targets "")
    foreach(patch_name IN LISTS patch_names)
        set(patch "${VELTRIX_JUCE_PATCHES_DIR}/${JUCE_VERSION}/${patch_name}.patch")
        if(NOT EXISTS "${patch}")
            message(FATAL_ERROR "No JUCE patch ${patch_name}.patch for JUCE ${JUCE_VERSION} "
                "(looked in ${VELTRIX_JUCE_PATCHES_DIR}/${JUCE_VERSION}/). The README says how to port "
                "the patches of another JUCE version.")
        endif()

        # The files the patch changes, from its "+++ b/<path>" lines.
        file(STRINGS "${patch}" _changed REGEX "^\\+\\+\\+ b/")
        list(TRANSFORM _changed REPLACE "^\\+\\+\\+ b/([^\t]*).*$" "\\1")
        if(NOT _changed)
            message(FATAL_ERROR "The JUCE patch ${patch} changes no file")
        endif()
        foreach(target IN LISTS _changed)
            string(FIND "${target}" "${module}/" _at)
            if(NOT _at EQUAL 0)
                message(FATAL_ERROR "The JUCE patch ${patch} changes ${target}, outside the module ${module}")
            endif()
        endforeach()
        list(APPEND _patches "${patch}")
        list(APPEND _targets ${_changed})
    endforeach()
    list(REMOVE_DUPLICATES _targets)

    # The patches are checked and applied in a staging folder holding only the
    # files they change, their line ends made LF.
    set(stage "${CMAKE_BINARY_DIR}/juce-patch-stage/${module}")
    file(REMOVE_RECURSE "${stage}")
    set(_excluded "")
    foreach(target IN LISTS _targets)
        set(original "${JUCE_MODULES_DIR}/${target}")
        if(NOT EXISTS "${original}")
            message(FATAL_ERROR "The JUCE patches ${patch_names} do not fit JUCE ${JUCE_VERSION} "
                "in ${JUCE_MODULES_DIR}: it has no ${target}")
        endif()
        if(NOT CMAKE_SCRIPT_MODE_FILE)
            set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${original}")
        endif()
        file(READ "${original}" _text)
        string(REPLACE "\r\n" "\n" _text "${_text}")
        file(WRITE "${stage}/${target}" "${_text}")
        get_filename_component(_name "${target}" NAME)
        list(APPEND _excluded PATTERN "${_name}" EXCLUDE)
    endforeach()
    foreach(patch IN LISTS _patches)
        if(NOT CMAKE_SCRIPT_MODE_FILE)
            set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${patch}")
        endif()

        set(_patch_command "${VELTRIX_PATCH_PROGRAM}" --batch --forward --fuzz=0 --no-backup-if-mismatch
            -p1 -d "${stage}" -i "${patch}")
        execute_process(COMMAND ${_patch_command} --dry-run
            RESULT_VARIABLE _status OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
        if(NOT _status EQUAL 0)
            message(FATAL_ERROR "The JUCE patch ${patch} does not apply to JUCE ${JUCE_VERSION} "
                "in ${JUCE_MODULES_DIR}: its text differs from the one the patch was made for. "
                "The README says how to port the patch.\n${_output}")
        endif()
        execute_process(COMMAND ${_patch_command}
            RESULT_VARIABLE _status OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
        if(NOT _status EQUAL 0)
            message(FATAL_ERROR "Applying the JUCE patch ${patch} failed:\n${_output}")
        endif()
    endforeach()

    # The unchanged files are copied; the changed ones are written below.
    file(COPY "${JUCE_MODULES_DIR}/${module}" DESTINATION "${copy_root}" ${_excluded})
    foreach(target IN LISTS _targets)
        file(COPY_FILE "${stage}/${target}" "${copy_root}/${target}" ONLY_IF_DIFFERENT)
    endforeach()
endfunction()

function(veltrix_compile_patched_juce_copy target module copy_root source)
    get_target_property(_sources ${target} INTERFACE_SOURCES)
    list(TRANSFORM _sources REPLACE "^${JUCE_MODULES_DIR}/${module}/" "${copy_root}/${module}/")
    if(NOT "${copy_root}/${module}/${source}" IN_LIST _sources)
        message(FATAL_ERROR "The JUCE target ${target} lists no ${module}/${source} among its sources: ${_sources}")
    endif()
    set_target_properties(${target} PROPERTIES INTERFACE_SOURCES "${_sources}")
endfunction()
