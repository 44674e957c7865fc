#include "platform/webview/KeptMessages.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace
{
using Clock = KeptMessages::Clock;

// The numbers of the entries handed over, in order.
std::vector<std::uint64_t> numbersOf (const KeptMessages::HandOver& handOver)
{
    std::vector<std::uint64_t> numbers;

    for (const auto& entry : handOver.entries)
        numbers.push_back (entry->number);

    return numbers;
}

HttpBytes frame (std::uint64_t number)
{
    return std::make_shared<const std::string> ("frame " + std::to_string (number));
}

std::vector<std::uint64_t> range (std::uint64_t first, std::uint64_t last)
{
    std::vector<std::uint64_t> numbers;

    for (auto n = first; n <= last; ++n)
        numbers.push_back (n);

    return numbers;
}

struct KeptMessagesTest : ::testing::Test
{
    KeptMessages kept;
    const Clock::time_point start = Clock::now();
    std::uint64_t next = 0;

    std::uint64_t message (Clock::time_point at)
    {
        kept.addMessage (++next, frame (next), at);
        return next;
    }

    std::uint64_t answer (const std::string& page, Clock::time_point at)
    {
        kept.addAnswer (page, ++next, frame (next), at);
        return next;
    }
};
} // namespace

// Messages and answers stay until their page says it handled them; a page
// that comes back on a new stream is handed what it had not handled, in order,
// whether it was written into its old stream or sent while it had none.
TEST_F (KeptMessagesTest, APageThatComesBackGetsWhatItHadNotHandledOnce)
{
    EXPECT_EQ (numbersOf (kept.opened ("a", std::nullopt, start)), std::vector<std::uint64_t> {});
    const auto first = message (start);
    const auto called = answer ("a", start);
    const auto second = message (start);
    kept.acknowledge ("a", first);
    kept.closed ("a", start);
    const auto third = message (start + 1s);

    const auto back = kept.opened ("a", called, start + 2s);
    EXPECT_EQ (numbersOf (back), (std::vector<std::uint64_t> { second, third }));
    EXPECT_FALSE (back.forgotten);
    EXPECT_EQ (back.missed, 0u);

    // Handled: gone for good.
    kept.acknowledge ("a", third);
    EXPECT_EQ (kept.getKeptCount(), 0u);
    kept.closed ("a", start + 3s);
    EXPECT_TRUE (kept.opened ("a", third, start + 4s).entries.empty());
}

// A message goes to every page known, an answer to its own page only; a page
// that starts takes only what waited while no page was known.
TEST_F (KeptMessagesTest, MessagesForEveryPageAnswersForTheirOwnAndWaitingOnesForTheNext)
{
    const auto waited = message (start);
    EXPECT_EQ (numbersOf (kept.opened ("a", std::nullopt, start)), std::vector<std::uint64_t> { waited });
    const auto toAll = message (start);
    const auto forA = answer ("a", start);

    EXPECT_EQ (numbersOf (kept.opened ("b", std::nullopt, start)), std::vector<std::uint64_t> {});
    const auto later = message (start);
    const auto forB = answer ("b", start);

    kept.closed ("a", start);
    kept.closed ("b", start);
    EXPECT_EQ (numbersOf (kept.opened ("a", 0, start)), (std::vector<std::uint64_t> { waited, toAll, forA, later }));
    EXPECT_EQ (numbersOf (kept.opened ("b", 0, start)), (std::vector<std::uint64_t> { later, forB }));
}

// More than the bound kept for a page: the oldest messages go, never an
// answer, and the page learns how many of those it may have missed when it
// comes back. Those it handled before (written on its open stream) do not count.
TEST_F (KeptMessagesTest, BeyondTheBoundTheOldestMessagesGoAndThePageLearnsHowMany)
{
    const auto bound = KeptMessages::maxMessagesPerPage;
    kept.opened ("a", std::nullopt, start);
    const auto called = answer ("a", start);

    for (std::size_t i = 0; i < bound + 10; ++i)
        message (start);

    // On its open stream the page handled the first 4 of them, then lost it.
    kept.closed ("a", start);
    const auto back = kept.opened ("a", called + 4, start);
    EXPECT_EQ (back.missed, 6u);
    EXPECT_EQ (numbersOf (back), range (called + 11, called + bound + 10));

    // While no page is known, as many wait for the next page.
    KeptMessages none;

    for (std::uint64_t n = 1; n <= bound + 3; ++n)
        none.addMessage (n, frame (n), start);

    const auto first = none.opened ("b", std::nullopt, start);
    EXPECT_EQ (first.missed, 3u);
    EXPECT_EQ (numbersOf (first), range (4, bound + 3));

    // An answer is never dropped for the bound.
    KeptMessages answers;
    answers.opened ("c", std::nullopt, start);
    answers.addAnswer ("c", 1, frame (1), start);

    for (std::uint64_t n = 2; n <= bound + 2; ++n)
        answers.addMessage (n, frame (n), start);

    answers.closed ("c", start);
    const auto withAnswer = answers.opened ("c", 0, start);
    ASSERT_FALSE (withAnswer.entries.empty());
    EXPECT_EQ (withAnswer.entries.front()->number, 1u);
    EXPECT_FALSE (withAnswer.entries.front()->isMessage);
    EXPECT_EQ (withAnswer.entries.size(), bound + 1);
    EXPECT_EQ (withAnswer.missed, 1u);
}

// A page without a stream for the page lifetime is forgotten: coming back, it
// learns its earlier calls stay unanswered; the messages it had not handled
// wait for the next page when it was the last one known, but for those the
// coming-back page handled.
TEST_F (KeptMessagesTest, AQuietPageIsForgottenAndItsMessagesWaitForTheNext)
{
    kept.opened ("a", std::nullopt, start);
    answer ("a", start);
    const auto handled = message (start);
    const auto notHandled = message (start);
    kept.closed ("a", start);

    // Not yet.
    message (start + KeptMessages::quietPageLifetime - 1s);
    EXPECT_EQ (kept.getKnownPageCount(), 1u);

    const auto after = start + KeptMessages::quietPageLifetime + 1s;
    const auto sentAfter = message (after);
    EXPECT_EQ (kept.getKnownPageCount(), 0u);

    const auto back = kept.opened ("a", handled, after);
    EXPECT_TRUE (back.forgotten);
    EXPECT_EQ (numbersOf (back), (std::vector<std::uint64_t> { notHandled, notHandled + 1, sentAfter }));
}

// A page that keeps its stream open is never forgotten; beyond maxKnownPages
// the page quiet the longest goes first.
TEST_F (KeptMessagesTest, KnownPagesAreBoundedByForgettingTheQuietestFirst)
{
    kept.opened ("open", std::nullopt, start);

    for (std::size_t i = 0; i < KeptMessages::maxKnownPages + 5; ++i)
    {
        const auto name = "quiet" + std::to_string (i);
        kept.opened (name, std::nullopt, start);
        kept.closed (name, start + std::chrono::milliseconds (i));
    }

    EXPECT_EQ (kept.getKnownPageCount(), KeptMessages::maxKnownPages);
    EXPECT_FALSE (kept.opened ("open", std::nullopt, start).forgotten);
    EXPECT_TRUE (kept.opened ("quiet0", 0, start).forgotten);
    EXPECT_FALSE (kept.opened ("quiet68", 0, start).forgotten);

    // Days later, the page with an open stream is still known.
    message (start + 24h);
    EXPECT_FALSE (kept.opened ("open", 0, start + 24h).forgotten);
}
