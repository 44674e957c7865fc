/*
 * Turns value trees into JUCE var objects and JSON text, writing properties first and then
 * children keyed by their type, so each tree becomes one nested object; settings pairs become a
 * flat object of strings.
 */
#include "editor/ValueTreeJson.h"

juce::var valueTreeToVar (const juce::ValueTree& tree)
{
    auto object = new juce::DynamicObject();
    juce::var result (object);

    // An invalid tree yields an empty object, not a void var.
    if (! tree.isValid())
        return result;

    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        object->setProperty (name, tree.getProperty (name));
    }

    // Children sharing a type share one member name, so only the last of them survives.
    for (const auto& child : tree)
        object->setProperty (child.getType(), valueTreeToVar (child));

    return result;
}

juce::String valueTreeToJson (const juce::ValueTree& tree)
{
    return juce::JSON::toString (valueTreeToVar (tree));
}

juce::String propertiesToJson (const juce::StringPairArray& pairs)
{
    auto object = new juce::DynamicObject();
    juce::var result (object);

    for (const auto& key : pairs.getAllKeys())
        object->setProperty (key, pairs.getValue (key, {}));

    return juce::JSON::toString (result);
}
