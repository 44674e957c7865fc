/*
 * Tests the JSON pointer and JSON patch helpers of the projects model. Ids are escaped into
 * pointer segments, and an add patch is built as one operation. Applying a patch creates or
 * replaces a member only under an existing object. A failing patch throws JsonPatchError and
 * leaves the document as it was. The shared model carries a null entry, a text entry and an array,
 * which the failure cases aim at.
 */
#include <gtest/gtest.h>

#include "network/ProjectsModel.h"

using nlohmann::json;

namespace
{
// p1 is a full project with an array "extra" and one track, p2 is empty, "gone" is null and "text"
// is a string, so each failure case below has a parent of the wrong kind.
const json model = json::parse (R"({
  "projects": {
    "p1": { "id": "p1", "title": "One", "extra": [1, 2],
            "versions": { "v1": { "id": "v1", "title": "V", "inserted_at": "2026-01-01",
                                  "tracks": { "t1": { "id": "t1", "title": "T", "items": {} } } } } },
    "p2": { "id": "p2", "title": "Two", "versions": {} },
    "gone": null,
    "text": "not an object"
  }
})");
} // namespace

TEST (ProjectsModel, IdsAreEscapedAsPointerSegments)
{
    // "~" becomes "~0" and "/" becomes "~1". Every other character passes unchanged, the empty id
    // included. The "~1" case gives "~01": the tilde of the id is escaped and the "1" after it is
    // kept, so no id can pass for another id's segment.
    const struct { const char* id; const char* segment; } cases[] = {
        { "plain", "plain" },
        { "a/b", "a~1b" },
        { "a~b", "a~0b" },
        { "~1", "~01" },
        { "/~", "~1~0" },
        { "", "" },
        { "x?y#z w", "x?y#z w" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (escapeJsonPointerSegment (c.id), c.segment) << c.id;

    // Each segment is escaped on its own and joined after a leading "/"; "v~1" becomes "v~01".
    EXPECT_EQ (makeJsonPointer ({ "projects", "a/b", "versions", "v~1", "tracks", "t" }), "/projects/a~1b/versions/v~01/tracks/t");
}

TEST (ProjectsModel, AddPatchIsOneOperationBuiltAsJson)
{
    // The id holds a quote and a slash. The slash turns into ~1 and the quote stays a plain string
    // character, which only holds if the patch is built as JSON values and not pasted together as
    // text.
    const auto patch = makeAddPatch ({ "projects", "a\"/b" }, json { { "id", "a\"/b" } });
    EXPECT_EQ (patch, json::parse (R"([{"op":"add","path":"/projects/a\"~1b","value":{"id":"a\"/b"}}])"));
}

TEST (ProjectsModel, AddCreatesOrReplacesUnderAnExistingObject)
{
    auto document = model;
    applyJsonPatch (document, makeAddPatch ({ "projects", "p3" }, json { { "id", "p3" } }));
    EXPECT_EQ (document["projects"]["p3"], (json { { "id", "p3" } }));

    // A deep add puts t2 beside t1 and leaves t1's title as it was.
    applyJsonPatch (document, makeAddPatch ({ "projects", "p1", "versions", "v1", "tracks", "t2" }, json { { "id", "t2" } }));
    EXPECT_EQ (document["projects"]["p1"]["versions"]["v1"]["tracks"]["t2"]["id"], "t2");
    EXPECT_EQ (document["projects"]["p1"]["versions"]["v1"]["tracks"]["t1"]["title"], "T");

    // An add on an existing key replaces the whole value: p2 ends with exactly the two new
    // members, its old "versions" gone, while p1 is untouched.
    applyJsonPatch (document, makeAddPatch ({ "projects", "p2" }, json { { "id", "p2" }, { "title", "New" } }));
    EXPECT_EQ (document["projects"]["p2"], (json { { "id", "p2" }, { "title", "New" } }));
    EXPECT_EQ (document["projects"]["p1"]["extra"], json::array ({ 1, 2 }));
}

TEST (ProjectsModel, IdsHoldingSlashOrTildeLandUnderTheirOwnKeys)
{
    auto document = json { { "projects", json::object() } };
    // These five ids would collide if escaping were skipped or done twice: unescaped, "a/b" is a
    // path into "a", and "a~1b" would decode to "a/b".
    for (const auto* id : { "a/b", "a~1b", "a~b", "a", "a/b/c" })
        applyJsonPatch (document, makeAddPatch ({ "projects", id }, json { { "id", id } }));

    // Five keys for five ids shows that no two of them merged.
    EXPECT_EQ (document["projects"].size(), 5u);
    for (const auto* id : { "a/b", "a~1b", "a~b", "a", "a/b/c" })
        EXPECT_EQ (document["projects"][id]["id"], id) << id;
}

TEST (ProjectsModel, AFailedAddChangesNothingAndThrows)
{
    // Each path names a parent that is missing or is not an object; the last segment is the key to
    // add.
    const struct { std::vector<std::string> path; const char* why; } cases[] = {
        { { "projects", "p1", "versions", "missing", "tracks", "t9" }, "version missing" },
        { { "projects", "text", "x" }, "parent is text" },
        { { "projects", "gone", "x" }, "parent is null" },
        { { "projects", "p1", "extra", "0" }, "parent is an array" },
        { { "nothing", "x" }, "top level missing" },
    };
    for (const auto& c : cases)
    {
        // A fresh copy each time, so that comparing it with model shows nothing was half applied.
        auto document = model;
        EXPECT_THROW (applyJsonPatch (document, makeAddPatch (c.path, 1)), JsonPatchError) << c.why;
        EXPECT_EQ (document, model) << c.why;
    }

    auto document = model;
    // In turn: an op other than add, a path without a leading slash, an escape that is neither ~0
    // nor ~1, and a single object in place of an array.
    EXPECT_THROW (applyJsonPatch (document, json::parse (R"([{"op":"remove","path":"/projects"}])")), JsonPatchError);
    EXPECT_THROW (applyJsonPatch (document, json::parse (R"([{"op":"add","path":"projects","value":1}])")), JsonPatchError);
    EXPECT_THROW (applyJsonPatch (document, json::parse (R"([{"op":"add","path":"/projects/~2","value":1}])")), JsonPatchError);
    EXPECT_THROW (applyJsonPatch (document, json::parse (R"({"op":"add"})")), JsonPatchError);
    EXPECT_EQ (document, model);

    // A null document has no "projects" to add under; it must throw and stay null, not be turned
    // into an object.
    auto null = json();
    EXPECT_THROW (applyJsonPatch (null, makeAddPatch ({ "projects", "p" }, 1)), JsonPatchError);
    EXPECT_TRUE (null.is_null());
}

TEST (ProjectsModel, LookupsNeverCreateEntries)
{
    EXPECT_TRUE (modelHasProject (model, "p1"));
    // A project entry counts when it is present and not null, even when it is a string; null,
    // missing and empty ids do not.
    EXPECT_TRUE (modelHasProject (model, "text"));
    for (const auto* id : { "gone", "missing", "" })
        EXPECT_FALSE (modelHasProject (model, id)) << id;

    // Documents with no "projects" object, or that are not objects at all, give false without
    // throwing.
    EXPECT_FALSE (modelHasProject (json(), "p1"));
    EXPECT_FALSE (modelHasProject (json::object(), "p1"));
    EXPECT_FALSE (modelHasProject (json { { "projects", json::array() } }, "p1"));
    EXPECT_FALSE (modelHasProject (json::array(), "p1"));
}
