#pragma once

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <vector>

// The projects model: the web service's tree of projects, versions, tracks and
// items, every level below "projects" an object keyed by id. It is changed only
// by replacing it with an answer or by JSON Patch "add" operations built here.

// A failed patch: a missing parent, a parent that is not an object, a malformed
// operation. The document is left as it was.
struct JsonPatchError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// One id as a JSON Pointer segment (RFC 6901): "~" written "~0", "/" written "~1".
std::string escapeJsonPointerSegment (const std::string& segment);

// The JSON Pointer made of these segments, each escaped.
std::string makeJsonPointer (const std::vector<std::string>& segments);

// A patch of one RFC 6902 "add" operation, built as a JSON value.
nlohmann::json makeAddPatch (const std::vector<std::string>& pathSegments, nlohmann::json value);

// Applies the patch's "add" operations (RFC 6902): every object on the path
// above the last segment must exist and the parent must be an object; its
// member is created or replaced. Throws JsonPatchError and changes nothing on failure.
void applyJsonPatch (nlohmann::json& document, const nlohmann::json& patch);

// Whether the model holds a project under this id (an absent entry, a null one,
// or a model without a "projects" object all count as missing). Never creates entries.
bool modelHasProject (const nlohmann::json& model, const std::string& projectId);

// The member of an object, or nullptr when the value is no object or lacks the
// key. Never creates entries.
const nlohmann::json* findMember (const nlohmann::json* object, const std::string& key);

// The track at projects / project / versions / version / tracks / track, or
// nullptr when any step is missing. Never creates entries.
const nlohmann::json* findTrack (const nlohmann::json& model, const std::string& projectId,
                                 const std::string& versionId, const std::string& trackId);
