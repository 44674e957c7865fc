# JUCE 7's Linux plug-in wrappers service messages on a thread of their own
# until the host hands over its run loop (for a VST3, when an editor opens).
# That thread calls the message dispatch with "return if nothing is pending"
# and then sleeps for one millisecond, a thousand wake-ups a second for every
# loaded module: about 5 % of a core while no editor is open.
#
# The VST3 wrapper is compiled from a copy of the plug-in client module in the
# build tree (cmake/juce-patches/<version>/plugin-message-thread.patch) whose
# message thread waits in poll() on the descriptors the event loop watches
# (the message queue, the X connection, any registered socket).
# A posted message or an X event wakes it at once; a 100 ms limit covers a
# descriptor added while it waits. stop() posts an empty message so the
# thread leaves its wait at once instead of after that limit.

set(_client_source "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
set(_client_copy "${CMAKE_BINARY_DIR}/juce-plugin-client")

include(JucePatches)
veltrix_patch_juce_module(plugin-message-thread juce_audio_plugin_client "${_client_copy}")

# The VST3 wrapper target compiles the copy.
get_target_property(_vst3_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
list(TRANSFORM _vst3_sources REPLACE "^${_client_source}/" "${_client_copy}/juce_audio_plugin_client/")
if(NOT "${_client_copy}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp" IN_LIST _vst3_sources)
    message(FATAL_ERROR "The JUCE plug-in client lists no juce_audio_plugin_client_VST3.cpp among the VST3 wrapper's sources: ${_vst3_sources}")
endif()
set_target_properties(juce_audio_plugin_client_VST3 PROPERTIES INTERFACE_SOURCES "${_vst3_sources}")
