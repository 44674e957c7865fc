// A small VST3 host: loads the built Veltrix.vst3 through JUCE's hosting layer,
// gives it a state in local mode, prepares it (which starts its LAN receiver),
// opens its editor in a window on the X display and keeps it open. The host
// tests start it, look at the processes and sockets it has, and kill it.
//
//     veltrix_vst3_editor_host [--no-editor | --empty-window]
//
// Prints "OPEN" once the editor's window is on the display (with --no-editor:
// once the instance is prepared, without opening one), and with an editor then
// "AREA <x> <y> <width> <height>", its place on the screen; then runs until its
// input ends, and for at most two minutes. It dies with the process that
// started it. With --empty-window it loads nothing and shows an empty window
// of the editor's size instead: what the host itself costs.

#include "host/Vst3Plugin.h"
#include "support/ClosedWebService.h"
#include "support/TestSystemBus.h"
#include "support/X11ErrorHandler.h"

#include <sys/prctl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <thread>

int main (int argc, char** argv)
{
    prctl (PR_SET_PDEATHSIG, SIGKILL);
    veltrix::test::defaultToClosedWebService();
    veltrix::test::useTestSystemBus();

    juce::ScopedJuceInitialiser_GUI juce;
    veltrix::test::tolerateX11Errors();

    const juce::String mode = argc >= 2 ? juce::String (argv[1]) : juce::String();

    if (mode == "--empty-window")
    {
        juce::Component window;
        window.setBounds (0, 0, 1000, 700);
        window.addToDesktop (0);
        window.setVisible (true);
        std::cout << "OPEN" << std::endl;

        std::thread input ([] { std::string line; while (std::getline (std::cin, line)) {}
                                juce::MessageManager::callAsync ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); }); });
        input.detach();
        juce::Timer::callAfterDelay (120000, [] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
        juce::MessageManager::getInstance()->runDispatchLoop();
        window.removeFromDesktop();
        std::_Exit (0);   // the input thread may still be reading
    }

    juce::String error;
    auto instance = veltrix::test::loadVeltrixVst3 (error);
    if (instance == nullptr)
    {
        std::cout << "ERROR " << error << std::endl;
        return 1;
    }

    const auto state = veltrix::test::localModeHostState();
    instance->setStateInformation (state.getData(), (int) state.getSize());
    instance->prepareToPlay (48000.0, 256);

    std::unique_ptr<juce::AudioProcessorEditor> editor;

    if (mode != "--no-editor")
    {
        editor.reset (instance->createEditorIfNeeded());
        if (editor == nullptr)
        {
            std::cout << "ERROR no editor" << std::endl;
            return 1;
        }

        editor->setTopLeftPosition (0, 0);
        editor->addToDesktop (0);
        editor->setVisible (true);
    }
    std::cout << "OPEN" << std::endl;
    if (editor != nullptr)
    {
        const auto area = editor->getScreenBounds();
        std::cout << "AREA " << area.getX() << " " << area.getY() << " " << area.getWidth() << " " << area.getHeight() << std::endl;
    }

    // The message loop waits for events as a host's does; the end of input or
    // the time limit stops it.
    const auto stop = [] { juce::MessageManager::callAsync ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); }); };
    std::thread input ([stop] { std::string line; while (std::getline (std::cin, line)) {} stop(); });
    input.detach();
    juce::Timer::callAfterDelay (120000, stop);

    juce::MessageManager::getInstance()->runDispatchLoop();

    editor.reset();
    instance.reset();
    std::_Exit (0);   // the input thread may still be reading
}
