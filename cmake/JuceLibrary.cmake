# JUCE's CMake support compiles a module's sources into every target that
# links the module. The plug-in's JUCE is compiled once instead, into a static
# library of its own (veltrix_juce) that the platform layers and the product
# link: the module targets keep their headers, definitions and system
# libraries, and their sources are handed out once.
#
# veltrix_take_juce_module_sources(<variable> <module>...): sets <variable>
# to the module sources of the named JUCE modules and removes them from the
# modules' targets, so that linking a module no longer compiles it. A second
# call for a module hands out the same sources again (a program with a JUCE of
# its own, such as the tests' plug-in host, compiles them itself).

function(veltrix_take_juce_module_sources variable)
    set(_sources "")
    foreach(module IN LISTS ARGN)
        get_property(_taken GLOBAL PROPERTY VELTRIX_JUCE_SOURCES_${module} SET)
        if(NOT _taken)
            get_target_property(_module_sources ${module} INTERFACE_SOURCES)
            if(NOT _module_sources)
                message(FATAL_ERROR "The JUCE module ${module} lists no sources")
            endif()
            set_property(GLOBAL PROPERTY VELTRIX_JUCE_SOURCES_${module} "${_module_sources}")
            set_property(TARGET ${module} PROPERTY INTERFACE_SOURCES "")
        endif()
        get_property(_module_sources GLOBAL PROPERTY VELTRIX_JUCE_SOURCES_${module})
        list(APPEND _sources ${_module_sources})
    endforeach()
    set(${variable} "${_sources}" PARENT_SCOPE)
endfunction()

# The JUCE modules the plug-in uses, apart from the plug-in client, whose
# sources JUCE compiles into the plug-in's own targets.
set(VELTRIX_JUCE_MODULES
    juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra
    juce_audio_basics juce_audio_devices juce_audio_formats juce_audio_processors juce_audio_utils)
