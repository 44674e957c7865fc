# JUCE 7 starts a ChildProcess on Linux with fork() and then execvp() in the
# child. fork copies the page tables of the whole process: in a host that holds
# a lot of memory each start takes tens of milliseconds before the program even
# runs, and JUCE's desktop set-up starts gsettings twice on the message thread
# when the X server has no XSETTINGS manager (the first editor's opening waited
# a few hundred ms for it). A failed exec also went unnoticed: the child left
# with _exit(-1) and start() answered true. And the program inherited every
# descriptor of the host that was not close-on-exec (a browser started for a
# link kept the host's files and sockets open for as long as it ran), the pipe
# included: a program started by another thread while the pipe was being made
# held its write end, and the reader never saw the end.
#
# Every target that uses juce_core compiles a copy of the module in the build
# tree (cmake/juce-patches/<version>/child-process-spawn.patch) that starts the
# program with posix_spawnp (a vfork-like start, no page-table copy) wired as
# before: stdout and stderr to the pipe or /dev/null as asked, the program
# found on PATH, the process's environment. The pipe is made close-on-exec and
# every descriptor above stderr is closed in the child
# (posix_spawn_file_actions_addclosefrom_np, glibc 2.34 and later), so the
# program inherits its standard streams and nothing else. A program that is
# missing or cannot be run makes start() answer false.
#
# The module's .cpp includes the original module header, so that the copy's
# unchanged headers are never included beside the original ones by other
# modules: only .cpp files and the headers only the .cpp includes differ in
# the copy.

include(JucePatches)
veltrix_patch_juce_module(child-process-spawn juce_core "${CMAKE_BINARY_DIR}/juce-core")

# Every target that links juce_core compiles the copy's module .cpp.
veltrix_compile_patched_juce_copy(juce_core juce_core "${CMAKE_BINARY_DIR}/juce-core" juce_core.cpp)
