/*
 * Each thread keeps its own chain of checks, innermost first: a scope links to the one in place
 * before it and puts it back when destroyed, so scopes must end in reverse order.
 */
#include "platform/threading/WorkCancellation.h"

namespace
{
thread_local const ScopedWorkCancellation* innermost = nullptr;
}

ScopedWorkCancellation::ScopedWorkCancellation (std::function<bool()> isCancelled)
    : check (std::move (isCancelled)), outer (innermost)
{
    innermost = this;
}

ScopedWorkCancellation::~ScopedWorkCancellation()
{
    innermost = outer;
}

bool isWorkCancelled() noexcept
{
    for (auto* scope = innermost; scope != nullptr; scope = scope->outer)
        if (scope->check && scope->check())
            return true;
    return false;
}
