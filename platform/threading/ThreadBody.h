#pragma once

#include <cxxabi.h>
#include <type_traits>
#include <utility>

// The body of a thread or of a pool job runs through this: an exception that
// leaves `body` ends the body there and goes no further (on a thread of its
// own it would end the host's process; the framework's threads and pools
// would swallow it unseen), and the caller gets `fallback`. A forced unwind
// (a thread being cancelled) is not an exception of the body's: it passes.
template <typename Body, typename Result = std::invoke_result_t<Body&>>
Result runThreadBody (Body&& body, Result fallback)
{
    try
    {
        return body();
    }
    catch (const abi::__forced_unwind&)
    {
        throw;
    }
    catch (...)
    {
        return fallback;
    }
}

template <typename Body>
void runThreadBody (Body&& body)
{
    try
    {
        body();
    }
    catch (const abi::__forced_unwind&)
    {
        throw;
    }
    catch (...)
    {
    }
}
