/*
 * Builds and applies JSON Patch "add" operations on the projects model, and walks the model by id
 * without creating entries. makeAddPatch escapes each id through makeJsonPointer so that
 * applyJsonPatch parses the same segments back. applyJsonPatch checks each operation in applyAdd
 * and applies a patch of several operations to a copy, so a failure leaves the document unchanged.
 * findMember and findTrack take null and non-object values as missing, so lookups chain without
 * checks between the steps.
 */
#include "network/ProjectsModel.h"

std::string escapeJsonPointerSegment (const std::string& segment)
{
    std::string escaped;
    escaped.reserve (segment.size());
    for (const char c : segment)
    {
        // Both characters are escaped, or the segment would not read back as the same id; for
        // example "a/b~c" becomes "a~1b~0c".
        if (c == '~')
            escaped += "~0";
        else if (c == '/')
            escaped += "~1";
        else
            escaped += c;
    }
    return escaped;
}

std::string makeJsonPointer (const std::vector<std::string>& segments)
{
    std::string pointer;
    // No segments give the empty pointer, which names the whole document; an empty id gives "/", a
    // member with an empty key.
    for (const auto& segment : segments)
        pointer += "/" + escapeJsonPointerSegment (segment);
    return pointer;
}

nlohmann::json makeAddPatch (const std::vector<std::string>& pathSegments, nlohmann::json value)
{
    auto operation = nlohmann::json::object();
    operation["op"] = "add";
    operation["path"] = makeJsonPointer (pathSegments);
    operation["value"] = std::move (value);
    return nlohmann::json::array ({ std::move (operation) });
}

namespace
{
// The object the operation adds to, checked before anything changes.
nlohmann::json& parentOf (nlohmann::json& document, const nlohmann::json::json_pointer& pointer)
{
    const auto parentPointer = pointer.parent_pointer();
    // Checked with contains() first, which gives false for a missing step where at() would throw.
    if (! document.contains (parentPointer))
        throw JsonPatchError ("the parent of " + pointer.to_string() + " does not exist");

    auto& parent = document.at (parentPointer);
    if (! parent.is_object())
        throw JsonPatchError ("the parent of " + pointer.to_string() + " is not an object");
    return parent;
}

void applyAdd (nlohmann::json& document, const nlohmann::json& operation)
{
    if (! operation.is_object())
        throw JsonPatchError ("a patch operation must be an object");

    const auto op = operation.find ("op");
    const auto path = operation.find ("path");
    const auto value = operation.find ("value");
    if (op == operation.end() || *op != "add")
        throw JsonPatchError ("only \"add\" operations are applied");
    if (path == operation.end() || ! path->is_string() || value == operation.end())
        throw JsonPatchError ("an \"add\" operation needs a path and a value");

    nlohmann::json::json_pointer pointer;
    try
    {
        pointer = nlohmann::json::json_pointer (path->get<std::string>());
    }
    catch (const nlohmann::json::exception& e)
    {
        throw JsonPatchError (e.what());
    }

    if (pointer.empty())
    {
        // An empty path replaces the whole document.
        document = *value;
        return;
    }

    // Array parents are refused above, so the member is created or replaced on an object by its
    // key.
    parentOf (document, pointer)[pointer.back()] = *value;
}
} // namespace

void applyJsonPatch (nlohmann::json& document, const nlohmann::json& patch)
{
    if (! patch.is_array())
        throw JsonPatchError ("a patch must be an array of operations");

    // A single operation needs no copy: applyAdd throws before it writes anything.
    if (patch.size() == 1)
    {
        applyAdd (document, patch.front());   // checks everything before it changes anything
        return;
    }

    // With several operations a later failure would follow earlier writes, so they run on a copy
    // that replaces the document only when all succeed.
    auto result = document;
    for (const auto& operation : patch)
        applyAdd (result, operation);
    document = std::move (result);
}

bool modelHasProject (const nlohmann::json& model, const std::string& projectId)
{
    if (! model.is_object())
        return false;

    const auto projects = model.find ("projects");
    if (projects == model.end() || ! projects->is_object())
        return false;

    const auto project = projects->find (projectId);
    return project != projects->end() && ! project->is_null();
}

const nlohmann::json* findMember (const nlohmann::json* object, const std::string& key)
{
    if (object == nullptr || ! object->is_object())
        return nullptr;

    const auto it = object->find (key);
    return it == object->end() ? nullptr : &*it;
}

const nlohmann::json* findTrack (const nlohmann::json& model, const std::string& projectId,
                                 const std::string& versionId, const std::string& trackId)
{
    const auto* project = findMember (findMember (&model, "projects"), projectId);
    const auto* version = findMember (findMember (project, "versions"), versionId);
    return findMember (findMember (version, "tracks"), trackId);
}
