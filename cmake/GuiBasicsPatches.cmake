# JUCE 7 gives every window on Linux a timer at the display's refresh rate
# (100 Hz when the display reports none, as Xvfb does) that calls the window's
# vblank listeners and paints the regions marked by repaint(). It runs while
# the window exists, whether or not there is anything to paint: in a plug-in
# each tick also travels from JUCE's timer thread through a socket to the
# host's run loop, a steady cost for an editor that shows a still picture.
#
# Every target that uses juce_gui_basics compiles a copy of the module in the
# build tree, patched by cmake/juce-patches/<version>/*.patch. Its window
# timer (window-repaint-timer.patch) runs at the refresh rate only while there
# is work for it: regions to paint, paints the X server has not completed yet,
# or vblank listeners. Otherwise it drops to a few callbacks a second, which
# still notice a listener added through ComponentPeer::addVBlankListener (an
# inline function of the header, out of this copy's reach) and still release
# the window's back buffer image after 3 s of disuse. repaint() brings the timer
# back to full rate at once, and a VBlankAttachment asks for that (with an
# empty repaint) when it joins a window. The timer is restarted for a new
# display rate only when the rate really changed (JUCE compared the interval
# in ms with the rate in Hz and restarted it on every move of the window).
#
# When the X server has no XSETTINGS manager (a bare window manager), JUCE 7
# asks gsettings, a program it starts and waits for, for the theme as the
# desktop is first set up: part of the first editor opening in a process. The
# copy (dark-mode-query.patch) asks only when the theme is first wanted;
# with a manager, whose changes are listened to, it still asks at once.
#
# The module's .cpp includes the original module header, so that the copy's
# unchanged headers are never included beside the original ones by other
# modules: only .cpp files differ in the copy.

include(JucePatches)
veltrix_patch_juce_module("window-repaint-timer;dark-mode-query" juce_gui_basics "${CMAKE_BINARY_DIR}/juce-gui-basics")

# Every target that links juce_gui_basics compiles the copy's module .cpp.
veltrix_compile_patched_juce_copy(juce_gui_basics juce_gui_basics "${CMAKE_BINARY_DIR}/juce-gui-basics" juce_gui_basics.cpp)
