// The misbehaving web service and the black-holed listener the unload tests
// stand on, seen from a bare client: a fault that quietly did not happen would
// let those tests pass without the plug-in ever meeting it.

#include <gtest/gtest.h>

#include "network/RawHttpClient.h"
#include "support/BlackHoledListener.h"
#include "support/FaultyWebService.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

using veltrix::test::BlackHoledListener;
using veltrix::test::FaultyWebService;
using veltrix::test::ServiceFault;
using namespace std::chrono_literals;

namespace
{
// The path carries a query. The tests expect this request to be counted and waited for under "/x".
constexpr const char* requestForX = "GET /x?query=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// Elapsed time, truncated to whole milliseconds.
std::chrono::milliseconds since (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start);
}

// Sends the request on a socket of its own and reads until the connection ends:
// how many bytes came, and the errno of the end (0 for an orderly close).
std::pair<std::size_t, int> readUntilEnd (int port)
{
    // The {0, -1} result for a failed socket or connect is distinct from both an orderly close (0)
    // and any errno.
    const auto fd = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    address.sin_port = htons ((std::uint16_t) port);
    if (fd < 0 || connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
        return { 0, -1 };

    // MSG_NOSIGNAL makes a peer that has already closed give an error instead of raising SIGPIPE.
    send (fd, requestForX, std::strlen (requestForX), MSG_NOSIGNAL);
    std::size_t received = 0;
    // If poll times out after 10 s without data, or fails, the loop ends and this value is
    // returned.
    int end = ETIMEDOUT;
    char buffer[4096];
    // Every read is preceded by a wait of up to 10 s for data, and each chunk received loops back
    // to wait again.
    for (pollfd p { fd, POLLIN, 0 }; poll (&p, 1, 10000) > 0;)
    {
        const auto n = recv (fd, buffer, sizeof (buffer), 0);
        if (n > 0)
        {
            received += (std::size_t) n;
            continue;
        }
        // recv returns 0 on an orderly close, which is reported as 0; a failure is reported by its
        // errno, such as ECONNRESET after a reset.
        end = n == 0 ? 0 : errno;
        break;
    }
    close (fd);
    return { received, end };
}
} // namespace

TEST (FaultyWebService, AHangingAddressReadsTheRequestNeverAnswersAndStopsWithTheService)
{
    // The service is held by a unique_ptr so the test can destroy it while the client is still
    // connected.
    auto service = std::make_unique<FaultyWebService> (ServiceFault::hanging());
    RawHttpClient client ((std::uint16_t) service->port());
    ASSERT_TRUE (client.send (requestForX));
    // The wait confirms the service has read the request. The silence that follows is then a
    // refusal to answer, not a request still in transit.
    ASSERT_TRUE (service->waitForRequests ("/x", 1, 5000));

    // After one second of silence the connection must still be open.
    EXPECT_EQ (client.receiveUntilClosed (1s), "");
    EXPECT_FALSE (client.closedByServer());

    // Stopping does not wait for the client, which is still connected.
    const auto stopping = std::chrono::steady_clock::now();
    service.reset();
    EXPECT_LT (since (stopping), 1000ms);
    // After the service is gone, the client's connection must be closed by it.
    client.receiveUntilClosed (2s);
    EXPECT_TRUE (client.closedByServer());
}

TEST (FaultyWebService, ALateAnswerComesWholeAfterItsDelay)
{
    FaultyWebService service (ServiceFault::lateBy (1500));
    service.answer ("/x", 200, "the late body", "text/plain");
    RawHttpClient client ((std::uint16_t) service.port());
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE (client.send (requestForX));

    const auto answer = client.receiveResponse (10s);
    EXPECT_GE (since (sent), 1500ms);
    // An rfind at position 0 that returns 0 means the answer starts with the status line.
    EXPECT_EQ (answer.rfind ("HTTP/1.1 200 ", 0), 0u) << answer;
    EXPECT_NE (answer.find ("\r\n\r\nthe late body"), std::string::npos) << answer;
}

TEST (FaultyWebService, ADrippingAnswerSendsItsHeadAtOnceAndTheBodyAtItsPace)
{
    // The Content-Length check shows the body is padded to 100000 bytes. At about 1000 bytes a
    // second, two seconds bring roughly 2000 bytes, which the bounds of 500 to 6000 surround.
    FaultyWebService service (ServiceFault::dripping (1000, 100000));
    service.answer ("/x", 200, R"({"a":1})");
    RawHttpClient client ((std::uint16_t) service.port());
    ASSERT_TRUE (client.send (requestForX));

    // Two seconds bring the head and about 2,000 bytes of the padded body.
    const auto part = client.receiveUntilClosed (2s);
    const auto headEnd = part.find ("\r\n\r\n");
    ASSERT_NE (headEnd, std::string::npos) << part;
    EXPECT_NE (part.find ("Content-Length: 100000\r\n"), std::string::npos) << part;
    // Subtracting 4 skips the "\r\n\r\n" that ends the head.
    const auto bodyBytes = part.size() - headEnd - 4;
    EXPECT_GE (bodyBytes, 500u);
    EXPECT_LE (bodyBytes, 6000u);
    // The padding comes after the registered body, so the body starts with its seven bytes of
    // JSON.
    EXPECT_EQ (part.substr (headEnd + 4, 7), R"({"a":1})");
    EXPECT_FALSE (client.closedByServer());
}

// It tells an answer that went out whole from one whose client went away part way.
TEST (FaultyWebService, ItCountsAnswersSentWholeAndAnswersCutShort)
{
    // At the pace the dripping test implies, 10000 bytes take about half a second. That fits well
    // within the first client's 10 s, while the second client leaves after 100 ms, mid-body.
    FaultyWebService service (ServiceFault::dripping (20000, 10000));
    service.answer ("/x", 200, "{}");

    {
        RawHttpClient whole ((std::uint16_t) service.port());
        ASSERT_TRUE (whole.send (requestForX));
        whole.receiveUntilClosed (10s);
    }
    {
        RawHttpClient leaving ((std::uint16_t) service.port());
        ASSERT_TRUE (leaving.send (requestForX));
        // The client's socket closes at the end of this block while the body is still being sent.
        leaving.receiveUntilClosed (100ms);
    }

    const auto end = std::chrono::steady_clock::now() + 10s;
    // The service records the outcomes on its own schedule, so the test polls for up to 10 s until
    // both are counted.
    while (service.answersSentWhole ("/x") + service.answersCutShort ("/x") < 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for (10ms);
    EXPECT_EQ (service.answersSentWhole ("/x"), 1u);
    EXPECT_EQ (service.answersCutShort ("/x"), 1u);
}

TEST (FaultyWebService, AResetCutsTheBodyInHalfAndResetsTheConnection)
{
    FaultyWebService service (ServiceFault::resetMidBody (10000));
    service.answer ("/x", 200, "{}");

    // readUntilEnd is used here because it reports the errno the connection ended with.
    const auto [received, end] = readUntilEnd (service.port());
    EXPECT_EQ (end, ECONNRESET);
    EXPECT_GT (received, 5000u);    // the head and half the body
    EXPECT_LT (received, 10000u);
}

TEST (FaultyWebService, UnknownAddressesAreNotFoundAndEveryRequestIsCounted)
{
    FaultyWebService service;
    service.answer ("/x", 200, "{}");
    // Both connections are opened before either request is sent.
    RawHttpClient known ((std::uint16_t) service.port()), unknown ((std::uint16_t) service.port());
    ASSERT_TRUE (known.send (requestForX));
    ASSERT_TRUE (unknown.send ("GET /elsewhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));

    EXPECT_EQ (known.receiveResponse().rfind ("HTTP/1.1 200 ", 0), 0u);
    EXPECT_EQ (unknown.receiveResponse().rfind ("HTTP/1.1 404 ", 0), 0u);
    // A path with no registered answer still counts as a request.
    EXPECT_EQ (service.requestsFor ("/x"), 1u);
    EXPECT_EQ (service.requestsFor ("/elsewhere"), 1u);
}

TEST (BlackHoledListener, AFurtherConnectionIsNeverAnswered)
{
    BlackHoledListener hole;
    // A port of 0 would mean the listener never bound.
    ASSERT_NE (hole.port(), 0);
    EXPECT_TRUE (hole.dropsConnections (1500));
}
