#pragma once

#include "platform/http/HttpHeaders.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

// How an HttpServer listens and what it accepts. The defaults are the LAN
// receiver's settings; the server reads the config when start() begins.
struct HttpServerConfig
{
    // TCP port; 0 lets the system pick a free one (reported through start()).
    std::uint16_t port = 0;

    // Numeric IP address to listen on. Empty: every interface, IPv6 and IPv4
    // (IPv4 only where the system has no IPv6).
    std::string address;

    // Time allowed to receive a request's line and header fields, counted from
    // the moment the server starts waiting for that request (connection
    // accepted, or previous response sent). Also bounds idle keep-alive time.
    std::chrono::milliseconds requestTimeout { std::chrono::seconds (5) };

    // Time allowed to receive a request's body, counted from the end of its
    // header; also the time allowed for any single write to the client.
    std::chrono::milliseconds contentTimeout { std::chrono::seconds (300) };

    // Largest request body accepted, in bytes. A request that declares more,
    // or sends more, is answered 413 and its connection closed, without the
    // body being kept. The request line and header fields are limited apart
    // from this (about 80 KiB of header, 100 fields, a 4 KiB target).
    std::size_t maxRequestSize = std::size_t { 64 } * 1024 * 1024;

    // Header fields every answer carries, the server's own error answers
    // included (a field the handler set itself is left as it set it).
    HttpHeaders answerHeaders;

    // SO_REUSEADDR on the listening socket (lets a restarted server take a port
    // that still has connections in TIME_WAIT; two listeners still conflict).
    bool reuseAddress = true;

    // Connections served at once. Requests are read on all of them at the
    // same time; handlers still run one at a time, in the order requests
    // complete. When every slot is taken, a new client takes the slot of a
    // connection that holds it while doing nothing (lingering after its last
    // answer, waiting for a request, or part way through a request's head):
    // connections none of whose requests passed the router's guard go
    // first, then the least advanced, then those of the client address with
    // the most connections, then the oldest. When no slot can be freed, new
    // clients wait in the listen backlog until one is. All I/O and every
    // handler run on the thread that calls start().
    std::size_t maxConnections = 1;

    // Connections one client address may hold at once; 0 means as many as
    // maxConnections. A client at its bound that connects again takes the
    // slot of its own least advanced, oldest idle connection, or is closed at
    // once when it has none; so one client cannot take every slot.
    std::size_t maxConnectionsPerPeer = 0;
};
