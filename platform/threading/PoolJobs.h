#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Looking after the jobs of a juce::ThreadPool by their names.

// Whether a job of this name is waiting or running in the pool (also one
// running after it was asked to stop).
bool hasJobNamed (juce::ThreadPool& pool, const juce::String& jobName);

// Whether a job of this name waits in the pool's queue, not yet started: work
// it does will begin after this call.
bool hasWaitingJobNamed (juce::ThreadPool& pool, const juce::String& jobName);

// Drops the waiting jobs that `select` picks and asks the running ones to
// stop (their shouldExit() answers true from then on); returns at once.
void cancelJobs (juce::ThreadPool& pool, std::function<bool (juce::ThreadPoolJob&)> select);

// The same for the jobs of one name.
void cancelJobsNamed (juce::ThreadPool& pool, const juce::String& jobName);
