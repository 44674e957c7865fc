#include "core/VeltrixAudioProcessor.h"
#include "core/StateKeys.h"

#include "BridgeContract.h"

// The receiver's DNS-SD advertisement: "<uniqueId>-<track title>" of type
// _veltrix._udp in the domain "local", replacing any earlier one.
void VeltrixAudioProcessor::enableBonjour (std::uint16_t port)
{
    const juce::ScopedLock serverLock (localServerLock);

    bonjourService.reset();

    juce::String title;
    {
        const juce::ScopedLock sl (stateLock());
        title = getStateTree().getProperty (StateKeys::localTrackTitle, BridgeContract::defaultTrackTitle).toString();
    }

    const auto name = juce::String (uniqueId.load()) + "-" + title;
    bonjourService.emplace ("_veltrix._udp", name, "local");
    (void) bonjourService->registerService ([] (const quonx::BonjourService&, const juce::Result&) {},
                                            juce::ByteOrder::swapIfLittleEndian (port));
}
