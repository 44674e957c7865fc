#include "platform/http/HttpConnection.h"

#include "platform/http/HttpPeerGroup.h"

#include <algorithm>
#include <cmath>
#include <cxxabi.h>

namespace
{
// Queued answers or stream chunks written together at most.
constexpr std::size_t maxEntriesPerWrite = 64;

// How quickly a request's measured pace forgets what came before, and the
// most it counts: a request that stops falls below half the expected pace
// within 0.35 s of its start, and within 1.04 s however much it sent before;
// one that keeps to half the expected pace or more stays above it.
constexpr double paceMemorySeconds = 0.5;
constexpr double highestPaceCounted = 4 * HttpConnection::expectedPace;

std::string addressText (const asio::ip::address& address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4 (asio::ip::v4_mapped, address.to_v6()).to_string();

    return address.to_string();
}
} // namespace

HttpConnection::HttpConnection (asio::ip::tcp::socket s, const HttpRouter& r,
                                const HttpServerConfig& c, Owner& o)
    : socket (std::move (s)),
      executor (socket.get_executor()),
      readTimer (socket.get_executor()),
      writeTimer (socket.get_executor()),
      router (r),
      config (c),
      owner (o),
      budget (o.getBodyBudget()),
      paceAt (Clock::now()),
      lastActivity (paceAt)
{
    asio::error_code error;
    const auto peer = socket.remote_endpoint (error);

    if (! error)
    {
        peerAddress = addressText (peer.address());
        peerGroup = httpPeerGroupOf (peerAddress);
        peerPort = peer.port();
    }
}

HttpConnection::~HttpConnection() = default;

template <typename Step>
void HttpConnection::guarded (Step&& step)
{
    try
    {
        step();
    }
    catch (const abi::__forced_unwind&)   // a thread being stopped by force: let it go
    {
        throw;
    }
    catch (const std::exception&)
    {
        finish();
    }
}

void HttpConnection::start()
{
    guarded ([this]
    {
        asio::error_code error;
        socket.set_option (asio::ip::tcp::no_delay (true), error);
        socket.non_blocking (true, error);

        HttpRequestParser::Limits limits;
        limits.maxBodySize = config.maxRequestSize;
        HttpOutput& output = *this;
        session = std::make_unique<HttpSession> (router, limits, output, peerAddress, peerPort, budget);
        session->setAnswerHeaders (config.answerHeaders);
        processInput();
    });
}

std::optional<HttpConnection::Standing> HttpConnection::getStanding (Clock::time_point now) const
{
    if (finished || session == nullptr)
        return std::nullopt;

    if (lingering)
        return Standing { Standing::Kind::lingering, lastActivity, 0.0 };

    if (writing || closing || pendingBegin < pendingInput.size())
        return std::nullopt;

    switch (session->getPhase())
    {
        case HttpSession::Phase::waitingForRequest:
            if (session->getAnsweredCount() > 0)
                return Standing { Standing::Kind::idle, lastActivity, 0.0 };

            return Standing { Standing::Kind::silent, lastActivity, getPace (now) };

        case HttpSession::Phase::readingHead:
        case HttpSession::Phase::readingBody:
            return Standing { Standing::Kind::receiving, lastActivity, getPace (now) };

        case HttpSession::Phase::streaming:
        case HttpSession::Phase::closed: break;
    }

    return std::nullopt;
}

double HttpConnection::getPace (Clock::time_point now) const
{
    const auto seconds = std::chrono::duration<double> (now - paceAt).count();
    return seconds <= 0 ? pace : pace * std::exp (-seconds / paceMemorySeconds);
}

// An exponentially fading average: bytes that arrive add count / memory to
// the pace, which fades by e every paceMemorySeconds. A request that keeps a
// steady pace settles at it; a new request starts at the expected pace; a
// burst counts no more than the highest pace counted, so what a client sent
// long ago cannot buy it its slot for long.
void HttpConnection::notePace (std::size_t count, Clock::time_point now)
{
    if (session->getPhase() == HttpSession::Phase::waitingForRequest && session->getAnsweredCount() != paceRequest)
    {
        paceRequest = session->getAnsweredCount();
        pace = expectedPace;
        paceAt = now;
    }

    pace = std::min (highestPaceCounted, getPace (now) + static_cast<double> (count) / paceMemorySeconds);
    paceAt = now;
}

std::size_t HttpConnection::consume (const char* data, std::size_t size)
{
    std::size_t done = 0;

    while (done < size && ! closing)
    {
        // The next request waits until the previous answer has left, except
        // while streaming, where input is only watched for the end.
        if (writing && session->getPhase() != HttpSession::Phase::streaming)
            break;

        const auto count = size - done;

        // Bytes that might all be body go in only when the bodies held stay
        // within the budget: room is made, or the request is refused.
        if (budget != nullptr)
        {
            const auto wanting = session->bodyBytesWanting (count);

            if (budget->getLeft() < wanting && ! owner.makeRoomForBody (*this, wanting))
            {
                session->refuseForMemory();
                return size;
            }
        }

        const auto used = session->receive (data + done, count);
        owner.noteBufferedBytes (session->getBufferedBytes());
        done = used == 0 ? size : done + used;
    }

    return closing ? size : done;
}

void HttpConnection::processInput()
{
    if (finished)
        return;

    if (lingering)
    {
        readSome();
        return;
    }

    if (pendingBegin < pendingInput.size())
    {
        pendingBegin += consume (pendingInput.data() + pendingBegin, pendingInput.size() - pendingBegin);

        if (pendingBegin < pendingInput.size())
            return; // waits for the answer being written
    }

    std::string().swap (pendingInput);
    pendingBegin = 0;

    if (closing)
        return; // the lingering read starts once the output has drained

    if (peerFinished)
    {
        session->receiveEnd();
        return;
    }

    readSome();
}

// Reads wait for the socket to be readable and then read into the server's
// one read buffer: a connection holds no buffer of its own, except for the
// rest of a read that must wait (a request sent before the previous answer
// has left).
void HttpConnection::readSome()
{
    if (reading || finished)
        return;

    armReadDeadline();
    reading = true;
    socket.async_wait (asio::socket_base::wait_read, [self = shared_from_this()] (const asio::error_code& error)
                       { self->guarded ([&] { self->onReadable (error); }); });
}

void HttpConnection::onReadable (const asio::error_code& waitError)
{
    reading = false;

    if (finished)
        return;

    if (waitError)
    {
        finish();
        return;
    }

    auto& chunk = owner.getReadBuffer();
    asio::error_code error;
    const auto count = socket.read_some (asio::buffer (chunk), error);

    if (error == asio::error::would_block || error == asio::error::try_again)
    {
        readSome(); // woken for nothing
        return;
    }

    if (! error)
    {
        lastActivity = Clock::now();

        if (! lingering)
            notePace (count, lastActivity);
    }

    if (lingering)
    {
        if (error)
            finish();
        else
            readSome(); // whatever still arrives is dropped

        return;
    }

    if (error == asio::error::eof)
    {
        peerFinished = true;
        processInput();
        return;
    }

    if (error)
    {
        finish();
        return;
    }

    const auto used = consume (chunk.data(), count);

    if (used < count)
    {
        pendingInput.assign (chunk.data() + used, count - used);
        pendingBegin = 0;
        return; // waits for the answer being written
    }

    processInput();
}

void HttpConnection::armReadDeadline()
{
    if (lingering)
        return;

    Deadline wanted = Deadline::none;

    switch (session->getPhase())
    {
        case HttpSession::Phase::waitingForRequest:
        case HttpSession::Phase::readingHead: wanted = Deadline::request; break;
        case HttpSession::Phase::readingBody: wanted = Deadline::content; break;
        case HttpSession::Phase::streaming:
        case HttpSession::Phase::closed: wanted = Deadline::none; break;
    }

    // A deadline covers the whole wait for one request's head or body; it is
    // not renewed by every read.
    const auto request = session->getAnsweredCount();

    if (wanted == armedFor && request == armedRequest)
        return;

    armedFor = wanted;
    armedRequest = request;

    if (wanted == Deadline::none)
        readTimer.cancel();
    else
        setReadDeadline (wanted == Deadline::request ? config.requestTimeout : config.contentTimeout);
}

void HttpConnection::setReadDeadline (std::chrono::milliseconds timeout)
{
    readTimer.expires_after (timeout);
    readTimer.async_wait ([self = shared_from_this()] (const asio::error_code& error)
    {
        if (error || self->finished || self->readTimer.expiry() > asio::steady_timer::clock_type::now())
            return;

        self->guarded ([&] { self->finish(); });
    });
}

void HttpConnection::send (std::vector<HttpBytes> segments, std::function<void()> onSent)
{
    if (finished)
        return;

    queue.push_back ({ std::move (segments), std::move (onSent) });

    if (! writing)
        writeQueued();
}

void HttpConnection::writeQueued()
{
    if (queue.empty())
    {
        writing = false;
        return;
    }

    writing = true;

    std::vector<asio::const_buffer> buffers;
    std::size_t entries = 0;

    for (const auto& queued : queue)
    {
        if (entries == maxEntriesPerWrite)
            break;

        for (const auto& segment : queued.segments)
            if (segment != nullptr && ! segment->empty())
                buffers.emplace_back (segment->data(), segment->size());

        ++entries;
    }

    writeTimer.expires_after (config.contentTimeout);
    writeTimer.async_wait ([self = shared_from_this()] (const asio::error_code& error)
    {
        if (error || self->finished || self->writeTimer.expiry() > asio::steady_timer::clock_type::now())
            return;

        self->guarded ([&] { self->finish(); });
    });

    asio::async_write (socket, buffers,
                       [self = shared_from_this(), entries] (const asio::error_code& error, std::size_t)
                       { self->guarded ([&] { self->onWritten (error, entries); }); });
}

void HttpConnection::onWritten (const asio::error_code& error, std::size_t entries)
{
    writeTimer.cancel();

    if (finished)
        return;

    if (error)
    {
        finish();
        return;
    }

    lastActivity = Clock::now();

    for (std::size_t i = 0; i < entries && ! queue.empty(); ++i)
    {
        auto onSent = std::move (queue.front().onSent);
        queue.pop_front();

        if (onSent)
            onSent();
    }

    if (! queue.empty())
    {
        writeQueued();
        return;
    }

    writing = false;

    if (closing)
        beginLinger();
    else
        processInput();
}

void HttpConnection::closeAfterSending()
{
    if (closing || finished)
        return;

    closing = true;
    armedFor = Deadline::none;
    readTimer.cancel();

    if (! writing)
        beginLinger();
}

void HttpConnection::beginLinger()
{
    // Half-close and read what the client still sends until it closes too, so
    // that the last answer (a 413 sent while the body was still arriving, say)
    // is not destroyed by a reset; bounded by the request time-out.
    lingering = true;

    asio::error_code error;
    socket.shutdown (asio::ip::tcp::socket::shutdown_send, error);

    if (error)
    {
        finish();
        return;
    }

    armedFor = Deadline::linger;
    setReadDeadline (config.requestTimeout);
    readSome();
}

void HttpConnection::post (std::function<void()> task)
{
    asio::post (executor, [self = shared_from_this(), task = std::move (task)] { self->guarded (task); });
}

void HttpConnection::finish()
{
    if (finished)
        return;

    finished = true;

    asio::error_code error;
    socket.close (error);
    readTimer.cancel();
    writeTimer.cancel();

    if (session != nullptr)
        session->abandon();

    owner.connectionFinished (*this);
}
