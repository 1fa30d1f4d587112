// Runs the message loop by hand for a while in the editor's test programs, whose JUCE (the
// plug-in's shared code) is built without modal loops, so MessageManager::runDispatchLoopUntil
// is not there: async notifications, timers, posted clicks and deferred deletions happen here.
#pragma once

#include <juce_events/juce_events.h>

namespace juce {
// JUCE's own step of its dispatch loop (declared in juce_MessageManager.cpp, defined per platform).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace tavrix::guitest {

inline void pumpMessages(int milliseconds = 30) {
    const juce::int64 end = juce::Time::currentTimeMillis() + milliseconds;
    do {
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
    } while (juce::Time::currentTimeMillis() < end);
}

// Runs the loop until the condition holds (true) or the time is up (false): for steps whose
// timers and async notifications may take longer on a loaded machine.
template <class Condition> bool pumpUntil(Condition&& condition, int timeoutMilliseconds = 5000) {
    const juce::int64 end = juce::Time::currentTimeMillis() + timeoutMilliseconds;
    while (!condition()) {
        if (juce::Time::currentTimeMillis() >= end)
            return false;
        pumpMessages(5);
    }
    return true;
}

} // namespace tavrix::guitest
