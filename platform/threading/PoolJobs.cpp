#include "platform/threading/PoolJobs.h"

namespace
{
// Hands every job of the pool to `visit`, with whether it is running, all
// under the pool's own lock, so that no job starts or ends in between. The
// pool's only walk over its jobs under that lock is its selection of jobs to
// remove: a selector that picks none removes nothing.
void visitJobs (juce::ThreadPool& pool, const std::function<void (juce::ThreadPoolJob&, bool running)>& visit)
{
    struct Visitor : juce::ThreadPool::JobSelector
    {
        Visitor (juce::ThreadPool& p, const std::function<void (juce::ThreadPoolJob&, bool)>& f) : pool (p), visit (f) {}

        bool isJobSuitable (juce::ThreadPoolJob* job) override
        {
            if (job != nullptr)
                visit (*job, pool.isJobRunning (job));   // the pool's lock is taken again by this thread
            return false;
        }

        juce::ThreadPool& pool;
        const std::function<void (juce::ThreadPoolJob&, bool)>& visit;
    };

    Visitor visitor (pool, visit);
    pool.removeAllJobs (false, 0, &visitor);
}
} // namespace

bool hasJobNamed (juce::ThreadPool& pool, const juce::String& jobName)
{
    return pool.getNamesOfAllJobs (false).contains (jobName);
}

bool hasWaitingJobNamed (juce::ThreadPool& pool, const juce::String& jobName)
{
    bool found = false;
    visitJobs (pool, [&] (juce::ThreadPoolJob& job, bool running)
    {
        found = found || (! running && job.getJobName() == jobName);
    });
    return found;
}

void cancelJobs (juce::ThreadPool& pool, std::function<bool (juce::ThreadPoolJob&)> select)
{
    struct Selector : juce::ThreadPool::JobSelector
    {
        explicit Selector (std::function<bool (juce::ThreadPoolJob&)> f) : pick (std::move (f)) {}
        bool isJobSuitable (juce::ThreadPoolJob* job) override { return job != nullptr && pick (*job); }
        std::function<bool (juce::ThreadPoolJob&)> pick;
    };

    Selector selector (std::move (select));
    pool.removeAllJobs (true, 0, &selector);
}

void cancelJobsNamed (juce::ThreadPool& pool, const juce::String& jobName)
{
    cancelJobs (pool, [&jobName] (juce::ThreadPoolJob& job) { return job.getJobName() == jobName; });
}
