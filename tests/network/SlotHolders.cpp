/*
 * Opens the holding connections and sets each one up in its way of holding. hold sends what a
 * connection sends first and puts connections that keep sending into trickling or paced. A single
 * background thread, started only when either list is non-empty, serves both lists every 50 ms
 * until the destructor sets stopping and joins it. The clients vector owns every connection; the
 * raw pointers in the two lists stay valid because each unique_ptr keeps its client at one address
 * while the vector grows.
 */
#include "SlotHolders.h"

#include <iterator>
#include <stdexcept>

namespace
{
// 67108864 is 64 MiB, far more body than any holding way ever sends.
const std::string bigBodyHead = "POST /picture HTTP/1.1\r\nHost: holder\r\nContent-Type: application/json\r\n"
                                "Content-Length: 67108864\r\n\r\n";

// The order the mixed holding cycles through: with seven connections the turns are silent, heads,
// trickling, idle, half, silent, heads.
const SlotHolding mixedTurns[] = { SlotHolding::silent, SlotHolding::headsWithoutBody, SlotHolding::tricklingBodies,
                                   SlotHolding::idleKeepAlives, SlotHolding::halfHeads };
} // namespace

const char* nameOf (SlotHolding holding)
{
    switch (holding)
    {
        case SlotHolding::silent: return "silent connections";
        case SlotHolding::headsWithoutBody: return "heads without a body";
        case SlotHolding::tricklingBodies: return "trickling bodies";
        case SlotHolding::idleKeepAlives: return "idle keep-alive connections";
        case SlotHolding::halfHeads: return "half heads";
        case SlotHolding::burstsThenStall: return "bodies that burst, then stall";
        case SlotHolding::mixed: return "a mix";
        case SlotHolding::phonePacedBodies: return "bodies at a phone's pace";
    }

    // Reached only for a value outside the enum.
    return "?";
}

std::string SlotHolders::address (int index)
{
    if (index < 0 || index > 250)
        throw std::out_of_range ("no such holding address");

    return "127.0.0." + std::to_string (2 + index);
}

SlotHolders::SlotHolders (std::uint16_t port, SlotHolding holding, int addresses, int perAddress, std::string idleRequest)
{
    // turn counts across all addresses, so a mixed set rotates through the whole run without
    // restarting at each address.
    int turn = 0;

    for (int a = 0; a < addresses; ++a)
    {
        for (int c = 0; c < perAddress; ++c)
        {
            // Connects at once; a failed connect throws out of the constructor before the thread
            // is started.
            clients.push_back (std::make_unique<RawHttpClient> (port, address (a)));
            hold (*clients.back(), holding == SlotHolding::mixed ? mixedTurns[turn++ % std::size (mixedTurns)] : holding, idleRequest);
        }
    }

    if (! trickling.empty() || ! paced.empty())
    {
        // Started after every connection is set up, so the lists no longer change while the thread
        // reads them.
        trickler = std::thread ([this]
        {
            const std::string piece (32 * 1024, ' ');

            for (int tick = 0; ! stopping; ++tick)
            {
                // Only on even ticks, so each trickling connection gets one byte per 100 ms.
                if (tick % 2 == 0)
                    for (auto* client : trickling)
                        (void) client->send ("x");

                for (auto* client : paced)
                    (void) client->send (piece);

                std::this_thread::sleep_for (std::chrono::milliseconds (50));
            }
        });
    }
}

SlotHolders::~SlotHolders()
{
    // The thread sees the flag at its next tick, so destruction can wait up to about one 50 ms
    // sleep plus the sends in flight.
    stopping = true;

    if (trickler.joinable())
        trickler.join();
}

void SlotHolders::hold (RawHttpClient& client, SlotHolding holding, const std::string& idleRequest)
{
    // A connection the server has closed at once fails its sends: that is
    // all it does then.
    switch (holding)
    {
        case SlotHolding::silent:
            break;

        case SlotHolding::headsWithoutBody:
            (void) client.send (bigBodyHead);
            break;

        case SlotHolding::tricklingBodies:
            // Only a connection whose head went through is trickled.
            if (client.send (bigBodyHead))
                trickling.push_back (&client);
            break;

        case SlotHolding::idleKeepAlives:
            // The answer is awaited for up to 5 s and then dropped, so the connection sits idle
            // after one complete exchange.
            if (client.send (idleRequest))
                (void) client.receiveResponse (std::chrono::seconds (5));
            break;

        case SlotHolding::halfHeads:
            (void) client.send ("POST /picture HTTP/1.1\r\nHost: hol");
            break;

        case SlotHolding::burstsThenStall:
            if (client.send (bigBodyHead))
                (void) client.send (std::string (4 * 1024 * 1024, ' '));
            break;

        case SlotHolding::phonePacedBodies:
            if (client.send (bigBodyHead))
                paced.push_back (&client);
            break;

        // mixed is turned into one of the five other ways before hold is called.
        case SlotHolding::mixed:
            break;
    }
}
