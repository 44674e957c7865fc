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

include(JucePatches)
veltrix_patch_juce_module(plugin-message-thread juce_audio_plugin_client "${CMAKE_BINARY_DIR}/juce-plugin-client")

# The VST3 wrapper target compiles the copy.
veltrix_compile_patched_juce_copy(juce_audio_plugin_client_VST3 juce_audio_plugin_client
    "${CMAKE_BINARY_DIR}/juce-plugin-client" juce_audio_plugin_client_VST3.cpp)
