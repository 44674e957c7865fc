# JUCE 7 gives every window on Linux a timer at the display's refresh rate
# (100 Hz when the display reports none, as Xvfb does) that calls the window's
# vblank listeners and paints the regions marked by repaint(). It runs while
# the window exists, whether or not there is anything to paint: in a plug-in
# each tick also travels from JUCE's timer thread through a socket to the
# host's run loop, a steady cost for an editor that shows a still picture.
#
# Every target that uses juce_gui_basics compiles a copy of the module in the
# build tree whose window timer runs at the refresh rate only while there is
# work for it: regions to paint, paints the X server has not completed yet, or
# vblank listeners. Otherwise it drops to a few callbacks a second, which still
# notice a listener added through ComponentPeer::addVBlankListener (an inline
# function of the header, out of this copy's reach) and still release the
# window's back buffer image after 3 s of disuse. repaint() brings the timer
# back to full rate at once, and a VBlankAttachment asks for that (with an
# empty repaint) when it joins a window. The timer is restarted for a new
# display rate only when the rate really changed (JUCE compared the interval
# in ms with the rate in Hz and restarted it on every move of the window).
#
# The module's .cpp includes the original module header, so that the copy's
# unchanged headers are never included beside the original ones by other
# modules: only .cpp files differ in the copy.

include(JuceModuleText)

set(_gui_source "${JUCE_MODULES_DIR}/juce_gui_basics")
set(_gui_copy "${CMAKE_BINARY_DIR}/juce-gui-basics")
set(_gui_module_cpp "juce_gui_basics/juce_gui_basics.cpp")
set(_gui_windowing "juce_gui_basics/native/juce_linux_Windowing.cpp")
set(_gui_attachment "juce_gui_basics/windows/juce_VBlankAttachement.cpp")
set(_gui_text "The JUCE module juce_gui_basics")

# The three changed files are written below, not copied.
file(COPY "${_gui_source}" DESTINATION "${_gui_copy}"
     PATTERN "juce_gui_basics.cpp" EXCLUDE
     PATTERN "juce_linux_Windowing.cpp" EXCLUDE
     PATTERN "juce_VBlankAttachement.cpp" EXCLUDE)

veltrix_read_juce_file(_module_cpp "${JUCE_MODULES_DIR}/${_gui_module_cpp}")
veltrix_replace_once(_module_cpp "${_gui_text}"
    "#include \"juce_gui_basics.h\""
    "#include <juce_gui_basics/juce_gui_basics.h>")

veltrix_read_juce_file(_windowing "${JUCE_MODULES_DIR}/${_gui_windowing}")

veltrix_replace_once(_windowing "${_gui_text}"
    "            repainter->repaint (area.getIntersection (bounds.withZeroOrigin()));
    }"
    "            repainter->repaint (area.getIntersection (bounds.withZeroOrigin()));

        vBlankManager.runAtFullRate();
    }")

veltrix_replace_once(_windowing "${_gui_text}"
    "        void repaint (Rectangle<int> area)
        {
            regionsNeedingRepaint.add (area * peer.currentScaleFactor);
        }"
    "        void repaint (Rectangle<int> area)
        {
            regionsNeedingRepaint.add (area * peer.currentScaleFactor);
        }

        bool hasWorkPending() const
        {
            return ! regionsNeedingRepaint.isEmpty()
                || XWindowSystem::getInstance()->getNumPaintsPendingForWindow (peer.windowH) > 0;
        }")

veltrix_replace_once(_windowing "${_gui_text}"
    "        void timerCallback() override            { callback(); }

    private:
        std::function<void()> callback;"
    "        void timerCallback() override            { callback(); }

        // The rate while there is work: the display's refresh rate.
        void setFullRate (int rateHz)
        {
            const auto changed = std::exchange (fullRateHz, rateHz) != rateHz;

            if (! isTimerRunning())
            {
                atFullRate = true;
                startTimerHz (fullRateHz);
            }
            else if (atFullRate && changed)
            {
                startTimerHz (fullRateHz);
            }
        }

        void runAtFullRate()
        {
            if (! atFullRate && fullRateHz > 0)
            {
                atFullRate = true;
                startTimerHz (fullRateHz);
            }
        }

        void runAtIdleRate()
        {
            if (atFullRate && isTimerRunning())
            {
                atFullRate = false;
                startTimerHz (idleRateHz);
            }
        }

    private:
        static constexpr int idleRateHz = 4;

        std::function<void()> callback;
        int fullRateHz = 0;
        bool atFullRate = false;")

veltrix_replace_once(_windowing "${_gui_text}"
    "        if (repainter != nullptr)
            repainter->dispatchDeferredRepaints();
    }"
    "        if (repainter != nullptr)
            repainter->dispatchDeferredRepaints();

        if (vBlankListeners.isEmpty() && (repainter == nullptr || ! repainter->hasWorkPending()))
            vBlankManager.runAtIdleRate();
        else
            vBlankManager.runAtFullRate();
    }")

veltrix_replace_once(_windowing "${_gui_text}"
    "            if (vBlankManager.getTimerInterval() != frequencyToUse)
                vBlankManager.startTimerHz (frequencyToUse);"
    "            vBlankManager.setFullRate (frequencyToUse);")

veltrix_read_juce_file(_attachment "${JUCE_MODULES_DIR}/${_gui_attachment}")
veltrix_replace_once(_attachment "${_gui_text}"
    "            peer->addVBlankListener (this);
"
    "            peer->addVBlankListener (this);

            // A window with nothing to paint calls its listeners only a few
            // times a second: an empty repaint brings it back to full rate.
            peer->repaint ({});
")

veltrix_write_if_changed("${_gui_copy}/${_gui_module_cpp}" "${_module_cpp}")
veltrix_write_if_changed("${_gui_copy}/${_gui_windowing}" "${_windowing}")
veltrix_write_if_changed("${_gui_copy}/${_gui_attachment}" "${_attachment}")

# Every target that links juce_gui_basics compiles the copy's module .cpp.
get_target_property(_gui_sources juce_gui_basics INTERFACE_SOURCES)
list(TRANSFORM _gui_sources REPLACE "^${_gui_source}/" "${_gui_copy}/juce_gui_basics/")
if(NOT "${_gui_copy}/${_gui_module_cpp}" IN_LIST _gui_sources)
    message(FATAL_ERROR "${_gui_text} lists no ${_gui_module_cpp} among its sources: ${_gui_sources}")
endif()
set_target_properties(juce_gui_basics PROPERTIES INTERFACE_SOURCES "${_gui_sources}")
