#pragma once

#include "support/FakeWebService.h"

#include <atomic>
#include <chrono>
#include <future>
#include <string>

namespace veltrix::test
{
// Holds the fake service's answers to the addresses it is given until it is
// opened (or 30 s have passed), so a test can change things while a request
// is on its way.
struct AnswerGate
{
    std::promise<void> promise;
    std::shared_future<void> opened = promise.get_future().share();
    std::atomic<int> waiting { 0 };
    bool isOpen = false;

    void open()
    {
        if (! isOpen)
            promise.set_value();
        isOpen = true;
    }

    ~AnswerGate() { open(); }

    // Answers with `status` and `body` once the gate opens.
    FakeWebService::Handler answer (int status, std::string body, std::string contentType = "application/json")
    {
        return [this, status, body = std::move (body), contentType = std::move (contentType)] (const httplib::Request&, httplib::Response& response)
        {
            ++waiting;
            opened.wait_for (std::chrono::seconds (30));
            response.status = status;
            response.set_content (body, contentType);
        };
    }
};
} // namespace veltrix::test
