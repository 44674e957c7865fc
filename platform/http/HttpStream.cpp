/*
 * Carries a streamed body from any thread to the server thread. write() and close() record under
 * the lock what is asked. Before attach() is called, the bytes wait in earlyWrites. After it, each
 * write and the close are posted through the HttpOutput, and the server thread passes them to the
 * Sink through deliver() and finish(). detach() marks the stream closed for good and drops sink,
 * output and buffered bytes, so later posted work finds no sink. pendingBytes grows with each
 * write and shrinks as the Sink reports bytes sent.
 */
#include "platform/http/HttpStream.h"

#include <algorithm>

bool HttpStream::write (std::string bytes)
{
    return write (std::make_shared<const std::string> (std::move (bytes)));
}

bool HttpStream::write (HttpBytes bytes)
{
    // An empty write sends nothing, because a zero-length chunk is the chunked terminator.
    if (bytes == nullptr || bytes->empty())
        return isOpen(); // an empty chunk would end the response

    const std::lock_guard<std::mutex> guard (lock);

    if (! open || closeRequested)
        return false;

    // Counted under the lock, before the bytes are queued or posted.
    pendingBytes += bytes->size();

    if (output == nullptr)
        earlyWrites.push_back (std::move (bytes));
    else
        output->post ([self = shared_from_this(), bytes = std::move (bytes)] { self->deliver (bytes); });

    return true;
}

void HttpStream::close()
{
    const std::lock_guard<std::mutex> guard (lock);

    // A second close, or a close after detach(), does nothing.
    if (! open || closeRequested)
        return;

    closeRequested = true;

    // When not yet attached, attach() sees closeRequested and ends the stream after the early
    // writes.
    if (output != nullptr)
        output->post ([self = shared_from_this()] { self->finish(); });
}

bool HttpStream::isOpen() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return open && ! closeRequested;
}

void HttpStream::attach (Sink& s, HttpOutput& o)
{
    std::vector<HttpBytes> early;
    bool endNow = false;

    {
        const std::lock_guard<std::mutex> guard (lock);

        // A stream detached before attach() stays closed, and its early writes were already
        // cleared.
        if (! open)
            return;

        sink = &s;
        output = &o;
        early.swap (earlyWrites);
        endNow = closeRequested;
    }

    // Anything written from now on is posted, so it runs after these.
    for (const auto& bytes : early)
        s.sendStreamBytes (bytes);

    if (endNow)
        s.endStream();
}

void HttpStream::detach()
{
    const std::lock_guard<std::mutex> guard (lock);
    open = false;
    sink = nullptr;
    output = nullptr;
    earlyWrites.clear();
    pendingBytes = 0;
}

void HttpStream::bytesSent (std::size_t count)
{
    // The subtraction stops at zero (pending 10, count 15 gives 0), and the loop retries if a
    // write changed the value meanwhile.
    auto current = pendingBytes.load();
    while (! pendingBytes.compare_exchange_weak (current, current - std::min (current, count)))
    {
    }
}

void HttpStream::deliver (const HttpBytes& bytes)
{
    Sink* target = nullptr;

    {
        const std::lock_guard<std::mutex> guard (lock);
        // The sink is read under the lock but called outside it. After detach() it is null and the
        // bytes are dropped.
        target = sink;
    }

    if (target != nullptr)
        target->sendStreamBytes (bytes);
}

void HttpStream::finish()
{
    Sink* target = nullptr;

    {
        const std::lock_guard<std::mutex> guard (lock);
        target = sink;
    }

    if (target != nullptr)
        target->endStream();
}
