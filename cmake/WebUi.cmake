# The embedded web application: webui/ built with npm and Vite, then zipped into the
# archive that the editor serves the page from.
#
#   include(WebUi)
#   veltrix_add_webui_archive(<target>)
#
# defines the custom target <target>, which produces ${CMAKE_BINARY_DIR}/webui/webapp.zip,
# and sets VELTRIX_WEBUI_ARCHIVE to that path in the caller's scope. Whatever embeds the
# archive depends on the file (same directory) or on <target> (elsewhere).
#
# At build time:
#   - `npm ci` installs webui/node_modules from package-lock.json, again only when
#     package.json or package-lock.json changed (or node_modules went missing);
#   - `npm run build` writes the page into ${CMAKE_BINARY_DIR}/webui/dist, never into the
#     source tree; it runs again whenever a file under webui/src or webui/public,
#     index.html or the build configuration changes (the file list is re-globbed on
#     every build, so new files count too);
#   - the page's files are zipped from inside the output folder, so the archive's
#     entries are relative (index.html, the icon, the assets/ folder and its files).
#
# This file is also its own zipping script when run with `cmake -P` and the variables
# VELTRIX_WEBUI_ZIP_FROM (folder) and VELTRIX_WEBUI_ZIP_TO (archive).

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED VELTRIX_WEBUI_ZIP_FROM)
    cmake_policy(VERSION 3.22)
    file(GLOB entries RELATIVE "${VELTRIX_WEBUI_ZIP_FROM}" "${VELTRIX_WEBUI_ZIP_FROM}/*")
    if(NOT "index.html" IN_LIST entries)
        message(FATAL_ERROR "The web application build left no index.html in ${VELTRIX_WEBUI_ZIP_FROM}")
    endif()
    # index.html first, then the other files, then the folders, each group by name, so
    # the archive's order does not depend on the file system.
    list(SORT entries)
    set(files "")
    set(folders "")
    foreach(entry IN LISTS entries)
        if(entry STREQUAL "index.html")
            continue()
        elseif(IS_DIRECTORY "${VELTRIX_WEBUI_ZIP_FROM}/${entry}")
            list(APPEND folders "${entry}")
        else()
            list(APPEND files "${entry}")
        endif()
    endforeach()
    file(REMOVE "${VELTRIX_WEBUI_ZIP_TO}")
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -E tar cf "${VELTRIX_WEBUI_ZIP_TO}" --format=zip
                "--mtime=2000-01-01 00:00:00 UTC" -- index.html ${files} ${folders}
        WORKING_DIRECTORY "${VELTRIX_WEBUI_ZIP_FROM}"
        RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "Zipping the web application failed (${result})")
    endif()
    return()
endif()

get_filename_component(VELTRIX_WEBUI_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/../webui" ABSOLUTE)

function(veltrix_add_webui_archive target)
    find_program(VELTRIX_NPM_EXECUTABLE npm REQUIRED)

    set(source_dir "${VELTRIX_WEBUI_SOURCE_DIR}")
    set(work_dir "${CMAKE_BINARY_DIR}/webui")
    set(dist_dir "${work_dir}/dist")
    set(archive "${work_dir}/webapp.zip")
    set(install_stamp "${work_dir}/npm-ci.stamp")
    file(MAKE_DIRECTORY "${work_dir}")

    add_custom_command(
        OUTPUT "${install_stamp}" "${source_dir}/node_modules/.package-lock.json"
        COMMAND "${VELTRIX_NPM_EXECUTABLE}" ci --no-audit --no-fund --loglevel=error
        COMMAND "${CMAKE_COMMAND}" -E touch "${install_stamp}"
        WORKING_DIRECTORY "${source_dir}"
        DEPENDS "${source_dir}/package.json" "${source_dir}/package-lock.json"
        COMMENT "Installing the web application's npm packages"
        VERBATIM)

    file(GLOB_RECURSE page_sources CONFIGURE_DEPENDS
        "${source_dir}/src/*"
        "${source_dir}/public/*")
    set(build_inputs
        "${source_dir}/../platform/webview/pageBridgeContract.json"
        "${source_dir}/index.html"
        "${source_dir}/vite.config.js"
        "${source_dir}/package.json"
        "${source_dir}/package-lock.json")

    add_custom_command(
        OUTPUT "${archive}"
        COMMAND "${VELTRIX_NPM_EXECUTABLE}" run build --silent --
                --outDir "${dist_dir}" --emptyOutDir --logLevel warn
        COMMAND "${CMAKE_COMMAND}"
                "-DVELTRIX_WEBUI_ZIP_FROM=${dist_dir}"
                "-DVELTRIX_WEBUI_ZIP_TO=${archive}"
                -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
        WORKING_DIRECTORY "${source_dir}"
        DEPENDS ${page_sources} ${build_inputs} "${install_stamp}"
        COMMENT "Building the web application archive"
        VERBATIM)

    add_custom_target(${target} DEPENDS "${archive}")
    set(VELTRIX_WEBUI_ARCHIVE "${archive}" PARENT_SCOPE)
endfunction()
