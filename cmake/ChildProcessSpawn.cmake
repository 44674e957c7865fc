# JUCE 7 starts a ChildProcess on Linux with fork() and then execvp() in the
# child. fork copies the page tables of the whole process: in a host that holds
# a lot of memory each start takes tens of milliseconds before the program even
# runs, and JUCE's desktop set-up starts gsettings twice on the message thread
# when the X server has no XSETTINGS manager (the first editor's opening waited
# a few hundred ms for it). A failed exec also went unnoticed: the child left
# with _exit(-1) and start() answered true.
#
# Every target that uses juce_core compiles a copy of the module in the build
# tree (cmake/juce-patches/<version>/child-process-spawn.patch) that starts the
# program with posix_spawnp (a vfork-like start, no page-table copy) wired as
# before: stdout and stderr to the pipe or /dev/null as asked, the pipe's ends
# closed in the child, the program found on PATH, the process's environment.
# A program that is missing or cannot be run makes start() answer false.
#
# The module's .cpp includes the original module header, so that the copy's
# unchanged headers are never included beside the original ones by other
# modules: only .cpp files and the headers only the .cpp includes differ in
# the copy.

include(JucePatches)
veltrix_patch_juce_module(child-process-spawn juce_core "${CMAKE_BINARY_DIR}/juce-core")

# Every target that links juce_core compiles the copy's module .cpp.
veltrix_compile_patched_juce_copy(juce_core juce_core "${CMAKE_BINARY_DIR}/juce-core" juce_core.cpp)
