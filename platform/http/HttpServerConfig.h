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

    // The most memory the bodies of all requests may hold at once, in bytes;
    // 0: no bound but maxRequestSize for each connection. A body is charged as
    // its bytes arrive (nothing for the length a request only announces) until
    // its request has been answered. Before a read that would need more than
    // is left, connections whose bodies arrive at less than half the pace of
    // the one being read (or of a phone, when that is more) are closed, the
    // slowest first; when that is not enough, the request being read is
    // answered 503 and its connection closed.
    std::size_t maxBodyBytesHeld = 0;

    // Connections served at once. Requests are read on all of them at the
    // same time; handlers still run one at a time, in the order requests
    // complete. When every slot is taken, a new client takes the slot of the
    // connection of least use: one lingering after its last answer, then one
    // kept alive between requests (the longest idle first), then one whose
    // request arrives at less than half the pace expected of a phone (the
    // slowest first; a new connection or request is credited with that pace
    // until it shows its own). Ties go to the group of addresses holding the
    // most connections, then to the oldest. A connection writing an answer or
    // holding a stream open keeps its slot; on a server with a guard,
    // connections none of whose requests passed it go before all others.
    // When none may go, new clients wait in the listen backlog until one may.
    // All I/O and every handler run on the thread that calls start().
    std::size_t maxConnections = 1;

    // Connections one group of client addresses may hold at once: an IPv4
    // address, or an IPv6 /64 network (see httpPeerGroupOf); 0 means as many
    // as maxConnections. A client whose group is at its bound takes the slot
    // of its own group's connection of least use, by the rule above except
    // that a new connection that has sent nothing yet gets no credit there,
    // or is closed at once when none may go; so clients of a few groups
    // cannot take every slot.
    std::size_t maxConnectionsPerPeer = 0;
};
