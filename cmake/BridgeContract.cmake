# Contracts between the C++ side and JavaScript: JSON files of the names and
# values both sides spell, read by the JavaScript side as they are and by the
# C++ side as headers written from them when the build is configured.
#
#   include(BridgeContract)
#   veltrix_add_bridge_contract(<target>)
#
# is the plug-in's contract with its page, webui/src/bridgeContract.json: it
# writes ${CMAKE_BINARY_DIR}/generated/BridgeContract.h (namespace
# BridgeContract) and puts its folder on the target's public include path.
#
#   veltrix_add_json_contract(<target> <json file> <folder> <header> <namespace>)
#
# does the same for any such file: it writes <folder>/<header> and puts <folder>
# on the target's public include path. The JSON file is a configure
# dependency, so an edit of it writes the header again (only when its text
# changes).
#
# Each member of the file's top-level object becomes, in the namespace:
#   - an object: a namespace named like the member with a capital first letter, holding
#     one constant per member of that object;
#   - a text: `inline constexpr const char*`; a whole number: `inline constexpr int`.
# Names must be C++ identifiers and texts plain (letters, digits, space, "_", "-",
# ".", "/"), so nothing needs escaping; anything else stops the configure.

get_filename_component(VELTRIX_BRIDGE_CONTRACT_FILE "${CMAKE_CURRENT_LIST_DIR}/../webui/src/bridgeContract.json" ABSOLUTE)

function(_veltrix_json_contract_constant source json path name indent out)
    if(NOT name MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
        message(FATAL_ERROR "${source}: '${name}' is not a C++ name")
    endif()
    string(JSON type TYPE "${json}" ${path})
    string(JSON value GET "${json}" ${path})
    if(type STREQUAL "STRING")
        if(NOT value MATCHES "^[A-Za-z0-9 _./-]*$")
            message(FATAL_ERROR "${source}: the text of '${name}' holds a character the header cannot spell as it is")
        endif()
        set(line "${indent}inline constexpr const char* ${name} = \"${value}\";\n")
    elseif(type STREQUAL "NUMBER" AND value MATCHES "^-?[0-9]+$")
        set(line "${indent}inline constexpr int ${name} = ${value};\n")
    else()
        message(FATAL_ERROR "${source}: '${name}' is neither a text nor a whole number")
    endif()
    set(${out} "${line}" PARENT_SCOPE)
endfunction()

function(veltrix_add_json_contract target source folder header namespace)
    set(path "${folder}/${header}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
    file(READ "${source}" json)
    file(RELATIVE_PATH shown "${CMAKE_SOURCE_DIR}" "${source}")

    set(text "#pragma once\n\n// Written from ${shown} when the build is configured; edit\n// that file, which JavaScript reads too.\n\nnamespace ${namespace}\n{\n")
    string(JSON count LENGTH "${json}")
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
        string(JSON member MEMBER "${json}" ${i})
        string(JSON type TYPE "${json}" "${member}")
        if(type STREQUAL "OBJECT")
            string(SUBSTRING "${member}" 0 1 first)
            string(SUBSTRING "${member}" 1 -1 rest)
            string(TOUPPER "${first}" first)
            string(APPEND text "    namespace ${first}${rest}\n    {\n")
            string(JSON innerCount LENGTH "${json}" "${member}")
            math(EXPR innerLast "${innerCount} - 1")
            foreach(j RANGE ${innerLast})
                string(JSON name MEMBER "${json}" "${member}" ${j})
                _veltrix_json_contract_constant("${source}" "${json}" "${member};${name}" "${name}" "        " line)
                string(APPEND text "${line}")
            endforeach()
            string(APPEND text "    }\n")
        else()
            _veltrix_json_contract_constant("${source}" "${json}" "${member}" "${member}" "    " line)
            string(APPEND text "${line}")
        endif()
    endforeach()
    string(APPEND text "}\n")

    file(CONFIGURE OUTPUT "${path}" CONTENT "${text}" @ONLY)
    target_include_directories(${target} PUBLIC "${folder}")
endfunction()

function(veltrix_add_bridge_contract target)
    veltrix_add_json_contract(${target} "${VELTRIX_BRIDGE_CONTRACT_FILE}" "${CMAKE_BINARY_DIR}/generated"
                              BridgeContract.h BridgeContract)
endfunction()
