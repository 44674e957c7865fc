#include "platform/threading/PoolJobs.h"

bool hasJobNamed (juce::ThreadPool& pool, const juce::String& jobName)
{
    return pool.getNamesOfAllJobs (false).contains (jobName);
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
