/*
 * Runs a blocking HttpServer::start() on a thread of its own and hands the bound port back to the
 * caller through a promise that is shared with that thread. start() blocks until the server either
 * listens or fails. stop() sets a flag shared with the thread, stops the server and joins the
 * thread. The server thread reads that flag to tell an end caused by this object's stop() from an
 * end caused by anything else, and it calls onEnded only in the second case.
 */
#include "platform/http/HttpServerThread.h"

#include <future>
#include <memory>
#include <pthread.h>
#include <stdexcept>
#include <system_error>
#include <cxxabi.h>

HttpServerThread::~HttpServerThread()
{
    stop();
}

std::uint16_t HttpServerThread::start (HttpServer& s, const std::string& threadName, PortBound onPortBound,
                                       Ended onEnded)
{
    // Only one server per object: a joinable thread means an earlier start() has not been stopped
    // yet.
    if (thread.joinable())
        throw std::logic_error ("HttpServerThread already runs a server");

    // Shared with the server thread, so either side may finish first.
    auto bound = std::make_shared<std::promise<std::uint16_t>>();
    auto boundPort = bound->get_future();
    // Each run gets a new flag, and the lambda holds its own copy of the pointer, so the flag
    // outlives any later reassignment here.
    stopping = std::make_shared<std::atomic<bool>> (false);

    try
    {
        // The name is cut to 15 characters because pthread thread names hold at most 16 bytes,
        // terminator included.
        thread = std::thread ([&s, bound, stopAsked = stopping, name = threadName.substr (0, 15),
                               onPortBound = std::move (onPortBound), onEnded = std::move (onEnded)]
        {
            ::pthread_setname_np (::pthread_self(), name.c_str());
            // Separates a failure before listening, when the waiting caller must still get an
            // answer (0), from an end after the port was already reported.
            bool reported = false;

            try
            {
                s.start ([&] (std::uint16_t p)
                {
                    if (onPortBound)
                        onPortBound (p);

                    reported = true;
                    // The value is set after onPortBound has run, so the caller's start() returns
                    // only once that callback is done.
                    bound->set_value (p);
                });
            }
            catch (const abi::__forced_unwind&)   // a thread being stopped by force: let it go
            {
                throw;
            }
            catch (...)
            {
                if (! reported)
                    try { bound->set_value (0); } catch (const std::future_error&) {}   // already answered
            }

            // onEnded runs only if the server had listened and stop() on this object was not asked
            // for.
            if (reported && ! stopAsked->load() && onEnded)
            {
                try
                {
                    onEnded();
                }
                catch (const abi::__forced_unwind&)
                {
                    throw;
                }
                catch (...)
                {
                }
            }
        });
    }
    catch (const std::system_error&)
    {
        // No thread could be made, so nothing runs and the object can start again.
        return 0;
    }

    // Blocks until the server thread reports the bound port or 0.
    const auto port = boundPort.get();

    if (port == 0)
    {
        // The failed thread is joined so that it is no longer joinable and a later start() is
        // allowed.
        thread.join();
        return 0;
    }

    // The server is recorded only on success, so stop() calls server->stop() only for a server
    // that listened.
    server = &s;
    return port;
}

void HttpServerThread::stop()
{
    // The flag is set before the server is stopped, so the returning thread already sees it and
    // skips onEnded.
    if (stopping != nullptr)
        stopping->store (true);

    if (server != nullptr)
        server->stop();

    if (thread.joinable())
        thread.join();

    server = nullptr;
}
