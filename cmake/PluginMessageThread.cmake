# JUCE 7's Linux plug-in wrappers service messages on a thread of their own
# until the host hands over its run loop (for a VST3, when an editor opens).
# That thread calls the message dispatch with "return if nothing is pending"
# and then sleeps for one millisecond, a thousand wake-ups a second for every
# loaded module: about 5 % of a core while no editor is open.
#
# The VST3 wrapper is compiled from a copy of the plug-in client module in the
# build tree whose message thread waits in poll() on the descriptors the event
# loop watches (the message queue, the X connection, any registered socket).
# A posted message or an X event wakes it at once; a 100 ms limit covers a
# descriptor added while it waits. stop() posts an empty message so the
# thread leaves its wait at once instead of after that limit.

set(_client_source "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
set(_client_copy "${CMAKE_BINARY_DIR}/juce-plugin-client")
set(_thread_header "juce_audio_plugin_client/utility/juce_LinuxMessageThread.h")
set(_vst3_wrapper "juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp")

include(JuceModuleText)

# The two changed files are written below, not copied.
file(COPY "${_client_source}" DESTINATION "${_client_copy}"
     PATTERN "juce_LinuxMessageThread.h" EXCLUDE
     PATTERN "juce_VST3_Wrapper.cpp" EXCLUDE)

veltrix_read_juce_file(_header "${JUCE_MODULES_DIR}/${_thread_header}")

veltrix_replace_once(_header "The JUCE plug-in client"
    "                Thread::sleep (1);"
    "                waitForEvents();")

veltrix_replace_once(_header "The JUCE plug-in client"
    "        signalThreadShouldExit();
        stopThread (-1);"
    "        signalThreadShouldExit();

        if (MessageManager::getInstanceWithoutCreating() != nullptr)
            MessageManager::callAsync ([] {});

        stopThread (-1);")

veltrix_replace_once(_header "The JUCE plug-in client"
    "private:
    WaitableEvent threadInitialised;"
    "private:
    static void waitForEvents()
    {
        std::vector<pollfd> descriptors;

        for (auto fd : LinuxEventLoopInternal::getRegisteredFds())
            descriptors.push_back (pollfd { fd, POLLIN, 0 });

        poll (descriptors.data(), (nfds_t) descriptors.size(), 100);
    }

    WaitableEvent threadInitialised;")

# The event loop's internal header has no include guard: the thread's header
# includes it now, in place of the wrapper.
veltrix_replace_once(_header "The JUCE plug-in client"
    "namespace juce
{"
    "#include <juce_events/native/juce_linux_EventLoopInternal.h>
#include <poll.h>
#include <vector>

namespace juce
{")

veltrix_read_juce_file(_wrapper "${JUCE_MODULES_DIR}/${_vst3_wrapper}")
veltrix_replace_once(_wrapper "The JUCE plug-in client"
    " #include \"juce_events/native/juce_linux_EventLoopInternal.h\"\n"
    "")

veltrix_write_if_changed("${_client_copy}/${_thread_header}" "${_header}")
veltrix_write_if_changed("${_client_copy}/${_vst3_wrapper}" "${_wrapper}")

# The VST3 wrapper target compiles the copy.
get_target_property(_vst3_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
list(TRANSFORM _vst3_sources REPLACE "^${_client_source}/" "${_client_copy}/juce_audio_plugin_client/")
if(NOT "${_client_copy}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp" IN_LIST _vst3_sources)
    message(FATAL_ERROR "The JUCE plug-in client lists no juce_audio_plugin_client_VST3.cpp among the VST3 wrapper's sources: ${_vst3_sources}")
endif()
set_target_properties(juce_audio_plugin_client_VST3 PROPERTIES INTERFACE_SOURCES "${_vst3_sources}")
