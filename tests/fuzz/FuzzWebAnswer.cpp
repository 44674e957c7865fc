// libFuzzer target for the web service's answers as the sync jobs read them:
// the bytes up to the first 0 byte are the answer to the projects list, the
// rest the answer to the selected project's own request. Both go through the
// client's answer reading (text decoding, nesting check, the framework's JSON
// parser), then the jobs' parsing and the "add" of the selected project,
// checked against the same change made with the JSON library alone.
// Seeds: corpus/fuzz_web_answer/.

#include "network/AnswerJson.h"
#include "network/ProjectsModel.h"
#include "network/WebClient.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto* text = reinterpret_cast<const char*> (data);
    const auto* split = static_cast<const char*> (std::memchr (text, 0, size));
    const std::string listBytes (text, split != nullptr ? (std::size_t) (split - text) : size);
    const std::string projectBytes = split != nullptr ? std::string (split + 1, text + size) : std::string();

    WebResponse listAnswer, projectAnswer;
    readAnswerText (listAnswer, listBytes);
    readAnswerText (projectAnswer, projectBytes);

    auto list = parseAnswerJson (listAnswer.body);
    if (! (list.is_object() || list.is_null()))
        return 0;

    const std::string selected = "sel/~1";

    auto project = parseAnswerJson (projectAnswer.body);
    if (project.is_discarded())
        return 0;

    if (list.is_null() || ! list.contains ("projects"))
        list["projects"] = nlohmann::json::object();

    // What the add must give, worked out with the JSON library alone: the
    // project under its key (replacing one of that key), everything else as it
    // was; where "projects" is no object, the add must fail.
    const auto before = list;
    auto expected = before;
    const bool canAdd = before.at ("projects").is_object();
    if (canAdd)
        expected["projects"][selected] = project;

    try
    {
        applyJsonPatch (list, makeAddPatch ({ "projects", selected }, project));
    }
    catch (const JsonPatchError&)
    {
        if (canAdd || list != before)
            __builtin_trap();   // a possible add failed, or a failed add changed something
        return 0;
    }

    if (! canAdd || list != expected)
        __builtin_trap();

    // The model's own look-up agrees (it counts a null project as missing).
    if (modelHasProject (list, selected) == project.is_null())
        __builtin_trap();
    (void) list.dump();
    return 0;
}
