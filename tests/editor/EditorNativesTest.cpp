/*
 * Checks how the editor reads native-function arguments and sizes itself, the names and order of
 * its native functions, how PageBridgeOptions keeps native functions, and which addresses
 * ExternalAddressLauncher passes to the system. Most tests are tables of cases run in a loop under
 * SCOPED_TRACE, so a failure names its case. The launcher tests put a FakeSystemHandler script
 * named xdg-open first on PATH and wait for the record file it writes. The last test compares the
 * registered names with the page contract file given by VELTRIX_BRIDGE_CONTRACT_FILE.
 */
#include <gtest/gtest.h>

#include "editor/EditorNatives.h"
#include "editor/ExternalAddressLauncher.h"
#include "editor/NativeArguments.h"
#include "platform/webview/PageBridge.h"
#include "support/DescriptorListing.h"
#include "support/TestHome.h"

#include "BridgeRequests.h"
#include "JucePrinters.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace veltrix::test;

namespace
{
// The arguments as the page's JSON reaches a native function.
juce::Array<juce::var> fromJson (const char* json)
{
    // A parse failure becomes a test failure that shows the text. Anything that is not a JSON
    // array, such as an object or a number, gives an empty argument list, the same as a call with
    // no arguments.
    juce::var parsed;
    EXPECT_TRUE (juce::JSON::parse (juce::String::fromUTF8 (json), parsed).wasOk()) << json;
    return parsed.getArray() != nullptr ? *parsed.getArray() : juce::Array<juce::var>();
}

// The bounds that NativeArguments::integer is expected to clamp to. An out-of-range number reads
// as intMax or intMin rather than wrapping, as the 5000000000 and 1e300 cases show.
constexpr auto intMax = std::numeric_limits<int>::max();
constexpr auto intMin = std::numeric_limits<int>::min();
// JSON cannot spell infinity or NaN, so the cases that need them build juce::var values directly
// instead of going through fromJson.
const auto infinity = std::numeric_limits<double>::infinity();
const auto notANumber = std::numeric_limits<double>::quiet_NaN();

// A stand-in for xdg-open, first on the PATH while it lives, in a folder of
// its own: a shell script that runs `command` with its output going to a
// file, `record`, which appears whole once the script has ended.
struct FakeSystemHandler
{
    // Deletes any folder left from an earlier run, then writes a script that sends the command's
    // stdout and stderr to record.part and renames that file to record once the command ends. A
    // waiting test therefore never reads half a record. ready holds only if creating the folder,
    // writing the script and setting its execute bit all succeed. The paths are single-quoted so
    // that a space in the temporary home does not split them.
    FakeSystemHandler (const juce::String& folderName, const juce::String& command)
        : folder (temporaryHome().getChildFile (folderName))
    {
        folder.deleteRecursively();
        const auto script = folder.getChildFile ("xdg-open");
        const auto part = "'" + record.getFullPathName() + ".part'";
        ready = folder.createDirectory().wasOk()
             && script.replaceWithText ("#!/bin/sh\n" + command + " > " + part + " 2>&1\n"
                                        "mv " + part + " '" + record.getFullPathName() + "'\n",
                                        false, false, "\n")
             && script.setExecutePermission (true);
        ::setenv ("PATH", (folder.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);
    }

    // Puts PATH back as it was. oldPath is read during member initialisation, before the
    // constructor body prepends the folder, so it holds the earlier PATH.
    ~FakeSystemHandler() { ::setenv ("PATH", oldPath.toRawUTF8(), 1); }

    const juce::String oldPath { std::getenv ("PATH") };
    const juce::File folder;
    // Initialised from folder, so folder must stay declared above it: members are initialised in
    // declaration order.
    const juce::File record { folder.getChildFile ("record") };
    bool ready = false;
};
} // namespace

// Each case gives an argument list, an index and the expected reading as text, int and double.
// Numbers truncate toward zero, so -2.75 reads as -2, and they clamp, so 5000000000 reads as
// intMax while number keeps 5.0e9. Text is read from its leading number: "  -3.5px" gives -3 and
// -3.5, and "1e3" gives integer 1 but number 1000.
TEST (NativeArguments, EachValueReadsAsTextIntegerAndNumber)
{
    struct Case
    {
        const char* what;
        juce::Array<juce::var> arguments;
        int index;
        std::optional<juce::String> text;   // nullopt: the framework's own text, not checked
        int integer;
        double number;
    };

    const Case cases[] = {
        { "no arguments", {}, 0, "", 0, 0.0 },
        { "fewer arguments than read", fromJson ("[\"a\"]"), 1, "", 0, 0.0 },
        { "extra arguments ignored", fromJson ("[\"a\", \"b\", \"c\"]"), 1, "b", 0, 0.0 },
        { "null", fromJson ("[null]"), 0, "", 0, 0.0 },
        { "true", fromJson ("[true]"), 0, "1", 1, 1.0 },
        { "false", fromJson ("[false]"), 0, "0", 0, 0.0 },
        { "integer", fromJson ("[42]"), 0, "42", 42, 42.0 },
        { "negative integer", fromJson ("[-7]"), 0, "-7", -7, -7.0 },
        { "64-bit integer", fromJson ("[5000000000]"), 0, "5000000000", intMax, 5.0e9 },
        { "fraction", fromJson ("[2.75]"), 0, "2.75", 2, 2.75 },
        { "negative fraction", fromJson ("[-2.75]"), 0, "-2.75", -2, -2.75 },
        { "huge number", fromJson ("[1e300]"), 0, std::nullopt, intMax, 1e300 },
        { "huge negative number", fromJson ("[-1e300]"), 0, std::nullopt, intMin, -1e300 },
        { "NaN", { juce::var (notANumber) }, 0, std::nullopt, 0, notANumber },
        { "minus infinity", { juce::var (-infinity) }, 0, std::nullopt, intMin, -infinity },
        { "text with a leading number", fromJson ("[\"12abc\"]"), 0, "12abc", 12, 12.0 },
        { "text with a leading fraction", fromJson ("[\"  -3.5px\"]"), 0, "  -3.5px", -3, -3.5 },
        { "text with an exponent", fromJson ("[\"1e3\"]"), 0, "1e3", 1, 1000.0 },
        { "text without a number", fromJson ("[\"abc\"]"), 0, "abc", 0, 0.0 },
        { "empty text", fromJson ("[\"\"]"), 0, "", 0, 0.0 },
        { "unicode text", fromJson ("[\"Z\xc3\xbcrich \xf0\x9f\x8e\xb8\"]"), 0, juce::String::fromUTF8 ("Z\xc3\xbcrich \xf0\x9f\x8e\xb8"), 0, 0.0 },
        { "nested object", fromJson ("[{\"a\": {\"b\": [1, 2]}}]"), 0, std::nullopt, 0, 0.0 },
        { "array", fromJson ("[[3, 4]]"), 0, std::nullopt, 0, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The expected voidness comes from the case itself. For "fewer arguments than read", index
        // 1 is not below size 1, so at must answer void.
        EXPECT_EQ (NativeArguments::at (c.arguments, c.index).isVoid(), c.index >= c.arguments.size()
                                                                             || c.arguments[c.index].isVoid());
        if (c.text.has_value())
            EXPECT_EQ (NativeArguments::text (c.arguments, c.index), *c.text);
        EXPECT_EQ (NativeArguments::integer (c.arguments, c.index), c.integer);

        const auto number = NativeArguments::number (c.arguments, c.index);
        // NaN never compares equal to itself, so EXPECT_EQ cannot check that case; isnan is used
        // instead.
        if (std::isnan (c.number))
            EXPECT_TRUE (std::isnan (number));
        else
            EXPECT_EQ (number, c.number);
    }

    EXPECT_EQ (NativeArguments::text ({}, -1), "");
}

// Each side comes from its own argument and is raised to at least 600 by 500, so [700, 400] gives
// 700 by 500. Unlike NativeArguments::integer, a value beyond the int range, NaN or infinity falls
// back to the minimum and is not clamped. For [2147483647.5, 2147483648], the width truncates to
// 2147483647, which fits, while the height is out of range and gives 500.
TEST (EditorNatives, ResizeAsksForAtLeastTheMinimumSize)
{
    struct Case
    {
        const char* what;
        juce::Array<juce::var> arguments;
        int width, height;
    };

    const Case cases[] = {
        { "no arguments", {}, 600, 500 },
        { "too small", fromJson ("[100, 100]"), 600, 500 },
        { "text that is not a number", fromJson ("[\"wide\", \"tall\"]"), 600, 500 },
        { "fractions truncated", fromJson ("[1000.9, 700.2]"), 1000, 700 },
        { "exactly the minimum", fromJson ("[600, 500]"), 600, 500 },
        { "one above the minimum", fromJson ("[601, 501]"), 601, 501 },
        { "height alone too small", fromJson ("[700, 400]"), 700, 500 },
        { "text with leading numbers", fromJson ("[\"1200px\", \"800.9\"]"), 1200, 800 },
        { "booleans", fromJson ("[true, false]"), 600, 500 },
        { "negative", fromJson ("[-1000.5, -1]"), 600, 500 },
        { "null and one argument", fromJson ("[null]"), 600, 500 },
        { "largest 32-bit side", fromJson ("[2147483647.5, 2147483648]"), 2147483647, 500 },
        { "beyond 32 bits", fromJson ("[5000000000, 1e300]"), 600, 500 },
        { "NaN and infinity", { juce::var (notANumber), juce::var (infinity) }, 600, 500 },
        { "minus infinity", { juce::var (-infinity), juce::var (-infinity) }, 600, 500 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto size = EditorNatives::requestedEditorSize (c.arguments);
        EXPECT_EQ (size.x, c.width);
        EXPECT_EQ (size.y, c.height);
    }
}

TEST (EditorNatives, RegisteredInThePageInterfaceOrder)
{
    // The page interface's order, all 27 of them.
    const juce::StringArray expected { "sendAppProperties", "sendStatus", "sendParameters", "sendProjects", "syncProjects",
                                       "sendLocalPictures", "loginWithToken", "logout", "toggleMode",
                                       "editAppProperty", "resizeEditor", "setSelectedProjectId",
                                       "setSelectedVersionId", "setSelectedTrackId", "createProject", "createTrack",
                                       "editPictureDescription", "setLocalTrackTitle", "editLocalDescription",
                                       "deleteLocalPicture", "moveLocalPictureToPosition", "addLocalPicture",
                                       "onlineLocalPictureReceived", "downloadPicture", "openInFullscreen",
                                       "closeFullscreen", "openToExternal" };

    juce::StringArray names;
    for (const auto& entry : EditorNatives::entries())
    {
        names.add (entry.name);
        EXPECT_NE (entry.handler, nullptr) << entry.name;
    }
    EXPECT_EQ (names, expected);
}

// Registering a name again keeps the name's first position but uses the later function. sendStatus
// stays first in the order, yet calling it runs the handler labelled "second".
TEST (PageBridgeOptions, NativeFunctionsKeepTheOrderOfTheirFirstRegistration)
{
    juce::StringArray calls;
    const auto recording = [&calls] (const char* label)
    {
        return [&calls, label] (const juce::Array<juce::var>&, PageBridgeOptions::NativeFunctionCompletion complete)
        {
            calls.add (label);
            complete (true);
        };
    };

    const auto options = PageBridgeOptions {}
                             .withNativeFunction ("sendStatus", recording ("first"))
                             .withNativeFunction ("addLocalPicture", recording ("add"))
                             .withNativeFunction ("sendStatus", recording ("second"))
                             .withNativeFunction ("closeFullscreen", recording ("close"));

    const juce::StringArray order { "sendStatus", "addLocalPicture", "closeFullscreen" };
    EXPECT_EQ (options.getNativeFunctionNames(), order);
    ASSERT_EQ (options.getNativeFunctions().size(), 3u);
    // Runs the function with no arguments and a completion that drops the answer; only the label
    // recorded in calls matters here.
    options.getNativeFunctions().at ("sendStatus") ({}, [] (juce::var) {});
    EXPECT_EQ (calls, juce::StringArray { "second" });

    // The page is told the names in that order (not sorted).
    PageBridge bridge { options };
    ASSERT_TRUE (bridge.isRunning());
    // fetchBelowRoot answers "" when the fetch fails, which yields no names and fails the
    // comparison.
    EXPECT_EQ (bootstrapFunctionNames (fetchBelowRoot (bridge.getRoot(), "__juce__/bootstrap.js")), order);
}

TEST (ExternalAddressLauncher, OnlyWebAndFileAddressesGoOut)
{
    juce::StringArray launched;
    // While the override lives, open is expected to pass each allowed URL to this lambda. toString
    // (true) keeps any query, so the whole address can be compared.
    const ExternalAddressLauncher::ScopedOverride recorder ([&launched] (const juce::URL& url)
    {
        launched.add (url.toString (true));
    });

    struct Case { juce::String address; bool goesOut; };
    const Case cases[] = {
        { "https://veltrix.example/plugin-download", true },
        { "http://127.0.0.1:8080/a.png", true },
        { "file:///tmp/a b.png", true },
        { "HTTP://veltrix.example/", false },
        { "Https://veltrix.example/", false },
        { "FILE:///tmp/a.png", false },
        { "mailto:someone@veltrix.example", false },
        { "", false },
        { "javascript:alert(1)", false },
        { " https://veltrix.example/", false },
        { "https:/veltrix.example/", false },
        { "file:/tmp/a.png", false },
        { "ftp://veltrix.example/a.png", false },
        { "/usr/bin/xterm", false },
        { "data:text/html,<b>x</b>", false },
    };

    for (const auto& c : cases)
    {
        launched.clear();
        EXPECT_EQ (ExternalAddressLauncher::isAllowed (c.address), c.goesOut) << c.address;
        EXPECT_EQ (ExternalAddressLauncher::open (c.address), c.goesOut) << c.address;
        EXPECT_EQ (launched, c.goesOut ? juce::StringArray { c.address } : juce::StringArray()) << c.address;
    }
}

// The script prints how many arguments it got and then each argument on its own line. Both
// addresses contain $(...), backticks or a double quote. The record must show exactly one argument
// equal to the address, and the pwned file must never appear.
TEST (ExternalAddressLauncher, TheSystemHandlerGetsTheAddressAsOneArgumentWithoutAShell)
{
    // The stand-in writes down its arguments.
    const FakeSystemHandler handler ("fake-xdg-open", "{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; }");
    ASSERT_TRUE (handler.ready);
    const auto& record = handler.record;
    const auto pwned = handler.folder.getChildFile ("pwned");

    const juce::String addresses[] = {
        "https://veltrix.example/$(touch " + pwned.getFullPathName() + ")",
        "file:///tmp/a b\"c`touch " + pwned.getFullPathName() + "`.png",
    };

    for (const auto& address : addresses)
    {
        // Deleted first, so the wait below can only end on this address's record.
        record.deleteFile();
        ASSERT_TRUE (ExternalAddressLauncher::open (address));
        // The handler runs as another process, so the message loop runs until its record appears,
        // for up to 20 seconds.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return record.existsAsFile(); }, 20000)) << address;

        juce::StringArray lines;
        lines.addLines (record.loadFileAsString());
        lines.removeEmptyStrings();
        EXPECT_EQ (lines, (juce::StringArray { "1", address }));
    }

    EXPECT_FALSE (pwned.exists()) << "a shell read the address";
}

// The browser xdg-open starts may run long after the link was opened: it must
// hold nothing of the host but its standard streams.
TEST (ExternalAddressLauncher, TheSystemHandlerInheritsNothingButItsStandardStreams)
{
    // The stand-in lists the descriptors it got.
    const FakeSystemHandler handler ("fake-xdg-open-descriptors", listOwnDescriptorsCommand);
    ASSERT_TRUE (handler.ready);
    const auto& record = handler.record;

    // What a host holds without close-on-exec: a file and a socket.
    const int file = ::open ("/dev/null", O_RDONLY);
    const int socket = ::socket (AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE (file, 0);
    ASSERT_GE (socket, 0);

    ASSERT_TRUE (ExternalAddressLauncher::open ("https://veltrix.example/plugin-download"));
    // The file and the socket are closed only after the record exists, so they stay open the whole
    // time the handler runs. The ASSERT comes after the closes so that a failure does not leave
    // them open.
    const bool listed = runMessageLoopUntil ([&] { return record.existsAsFile(); }, 20000);
    ::close (file);
    ::close (socket);
    ASSERT_TRUE (listed);

    // The script lists the descriptors of its own child (ls), which gets the
    // script's: its standard streams with stdout and stderr made the record.
    const auto descriptors = descriptorsListed (record.loadFileAsString());
    const auto described = describeDescriptors (descriptors);
    // Descriptor 1 must be there, because it is the record. No descriptor above 2 may be there, so
    // the file and the socket opened above must be absent whatever numbers they got.
    EXPECT_EQ (descriptors.count (1), 1u) << described;
    EXPECT_TRUE (descriptors.upper_bound (2) == descriptors.end()) << "inherited:\n" << described;
}

// The page calls the native functions its contract file names; the editor must
// register each of them, and nothing the page cannot name.
TEST (EditorNatives, RegistersExactlyTheFunctionsOfThePageContract)
{
    std::ifstream file (VELTRIX_BRIDGE_CONTRACT_FILE);
    ASSERT_TRUE (file.is_open()) << VELTRIX_BRIDGE_CONTRACT_FILE;
    const auto contract = nlohmann::json::parse (file);

    // Both sides are sets, so order and duplicates do not count here;
    // RegisteredInThePageInterfaceOrder checks the order.
    std::set<std::string> named;
    for (const auto& name : contract.at ("natives"))
        named.insert (name.get<std::string>());

    std::set<std::string> registered;
    for (const auto& entry : EditorNatives::entries())
        registered.insert (entry.name);

    EXPECT_EQ (registered, named);
}
