/*
 * Hands one response from any thread to the server thread, with all state guarded by one mutex.
 * send records the response once and returns false after an earlier send or after detach. Before
 * attach the response waits in early, and attach delivers it. After attach, send posts a task
 * through the output so the sink frames the response on the server thread, and a sink cleared by
 * detach in the meantime drops it.
 */
#include "platform/http/HttpDeferredAnswer.h"

#include "platform/http/HttpResponse.h"

HttpDeferredAnswer::HttpDeferredAnswer() = default;
HttpDeferredAnswer::~HttpDeferredAnswer() = default;

bool HttpDeferredAnswer::send (HttpResponse response)
{
    // The shared copy is made before the lock is taken, and the posted task can hold on to it.
    auto answer = std::make_shared<HttpResponse> (std::move (response));
    const std::lock_guard<std::mutex> guard (lock);

    if (! open || sent)
        return false;

    sent = true;

    if (output == nullptr)
        early = std::move (answer);
    else
        output->post ([self = shared_from_this(), answer = std::move (answer)] { self->deliver (answer); });

    return true;
}

bool HttpDeferredAnswer::isWaiting() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return open && ! sent;
}

void HttpDeferredAnswer::attach (Sink& s, HttpOutput& o)
{
    std::shared_ptr<HttpResponse> answer;

    {
        const std::lock_guard<std::mutex> guard (lock);

        if (! open)
            return;

        sink = &s;
        output = &o;
        answer = std::move (early);
    }

    // One sent from now on is posted, so it runs after this.
    if (answer != nullptr)
        s.sendDeferredAnswer (*answer);
}

void HttpDeferredAnswer::detach()
{
    const std::lock_guard<std::mutex> guard (lock);
    open = false;
    sink = nullptr;
    output = nullptr;
    early.reset();
}

void HttpDeferredAnswer::deliver (const std::shared_ptr<HttpResponse>& answer)
{
    Sink* target = nullptr;

    {
        const std::lock_guard<std::mutex> guard (lock);
        target = sink;
    }

    // Null once detach ran between the post and this task, so the answer goes nowhere.
    if (target != nullptr)
        target->sendDeferredAnswer (*answer);
}
