#pragma once

#include "RawHttpClient.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// How an unfriendly client of the network holds a server's connections
// without ever completing a request.
enum class SlotHolding
{
    silent,           // connected, nothing sent
    headsWithoutBody, // a head announcing a 64 MiB body, then nothing
    tricklingBodies,  // such a head, then one body byte every 100 ms
    idleKeepAlives,   // one request answered, then silence on the open connection
    halfHeads,        // part of a request line and header, then nothing
    burstsThenStall,  // such a head and 4 MiB of its body at once, then nothing
    mixed,            // each connection one of the five above, in turn
    phonePacedBodies  // not an unfriendly one: such a head, then 32 KiB every 50 ms
};

const char* nameOf (SlotHolding holding);

// Connections from addresses 127.0.0.2 up (on Linux every address of
// 127.0.0.0/8 is this machine's), each holding its slot the given way until
// destroyed. An address makes perAddress connections, one after the other;
// those the server closes at once stay closed.
class SlotHolders
{
public:
    // Returns once every connection has sent what it sends first (and, for
    // idle keep-alives, had its answer). idleRequest is what an idle
    // keep-alive connection sends first.
    SlotHolders (std::uint16_t port, SlotHolding holding, int addresses, int perAddress,
                 std::string idleRequest = "POST /picture HTTP/1.1\r\nHost: holder\r\nContent-Length: 2\r\n\r\n{}");
    ~SlotHolders();

    SlotHolders (const SlotHolders&) = delete;
    SlotHolders& operator= (const SlotHolders&) = delete;

    // Source address of the i-th holding address (0-based): 127.0.0.(2 + i).
    static std::string address (int index);

private:
    void hold (RawHttpClient& client, SlotHolding holding, const std::string& idleRequest);

    std::vector<std::unique_ptr<RawHttpClient>> clients;
    std::vector<RawHttpClient*> trickling, paced;
    std::atomic<bool> stopping { false };
    std::thread trickler;
};
