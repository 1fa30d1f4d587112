#include "sdk/EngineTimers.h"

#include <algorithm>
#include <limits>

namespace {

// Trivially destructible on purpose: clients destroyed during static destruction, before or
// after the teardown, still find a valid answer here.
struct ProcessTimers {
    TimerList* list = nullptr;
    bool killed = false;
};

ProcessTimers& processTimers() {
    static ProcessTimers timers;
    return timers;
}

// The list if it exists; never creates one.
TimerList* existingTimerList() {
    return processTimers().list;
}

} // namespace

// ---- TimerClient ------------------------------------------------------------------------

namespace kv_sdk {

TimerClient::~TimerClient() {
    stopTimer();
}

void TimerClient::startTimer(std::int32_t periodMs) {
    if (TimerList* list = getTimerList())
        list->addClient(this, periodMs);
}

void TimerClient::stopTimer() {
    if (TimerList* list = existingTimerList())
        list->removeClient(this);
}

} // namespace kv_sdk

// ---- TimerGroup -------------------------------------------------------------------------

bool TimerGroup::contains(const kv_sdk::TimerClient* client) const {
    return std::find(clients.begin(), clients.end(), client) != clients.end();
}

void TimerGroup::tick() {
    // Callbacks may register or remove clients: walk the list as it was when the tick began,
    // and ask the live list before each call.
    const std::vector<kv_sdk::TimerClient*> snapshot = clients;
    ticking = true;
    for (kv_sdk::TimerClient* client : snapshot) {
        if (!contains(client))
            continue;
        if (!client->onTimer())
            std::erase(clients, client);
    }
    ticking = false;
}

// ---- TimerList --------------------------------------------------------------------------

TimerList::~TimerList() {
    for (auto& group : groups_)
        stopGroupTimer(*group);
}

void TimerList::addClient(kv_sdk::TimerClient* client, std::int32_t periodMs) {
    if (!client)
        return;
    TimerGroup* group = nullptr;
    for (auto& g : groups_) {
        if (g->period == periodMs) {
            group = g.get();
            break;
        }
    }
    if (!group) {
        groups_.push_back(std::make_unique<TimerGroup>());
        group = groups_.back().get();
        group->period = periodMs;
    }
    if (!group->contains(client))
        group->clients.push_back(client);
    startGroupTimer(*group);
}

void TimerList::removeClient(kv_sdk::TimerClient* client) {
    // Every group is searched: a client started under two periods leaves both.
    for (std::size_t i = 0; i < groups_.size();) {
        TimerGroup& group = *groups_[i];
        if (!group.contains(client)) {
            ++i;
            continue;
        }
        std::erase(group.clients, client);
        if (!group.clients.empty()) {
            ++i;
            continue;
        }
        if (group.ticking) {
            group.detachedDuringTick = true;
            ++i;
            continue;
        }
        stopGroupTimer(group);
        groups_.erase(groups_.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void TimerList::onSystemTimer(std::uintptr_t timerId) {
    static bool dispatching = false; // one list per process, so one flag per process
    if (dispatching || timerId == 0)
        return;
    TimerGroup* group = nullptr;
    for (auto& g : groups_) {
        if (g->timerId == timerId) {
            group = g.get();
            break;
        }
    }
    if (!group)
        return;
    dispatching = true;
    group->detachedDuringTick = false;
    group->tick();
    dispatching = false;
    if (!group->clients.empty()) {
        group->detachedDuringTick = false;
        return;
    }
    stopGroupTimer(*group);
    // A group emptied by destroyed clients goes, as it would have outside a tick; one emptied
    // by clients that asked to stop stays for reuse.
    if (group->detachedDuringTick)
        eraseGroup(group);
}

void TimerList::setBackend(ITimerBackend* backend) {
    if (backend == backend_)
        return;
    for (auto& group : groups_)
        stopGroupTimer(*group);
    backend_ = backend;
    for (auto& group : groups_)
        startGroupTimer(*group);
}

const TimerGroup* TimerList::findGroup(std::int32_t periodMs) const {
    for (const auto& g : groups_)
        if (g->period == periodMs)
            return g.get();
    return nullptr;
}

void TimerList::startGroupTimer(TimerGroup& group) {
    if (group.timerId == 0 && !group.clients.empty() && backend_)
        group.timerId = backend_->startSystemTimer(group.period);
}

void TimerList::stopGroupTimer(TimerGroup& group) {
    if (group.timerId != 0 && backend_)
        backend_->stopSystemTimer(group.timerId);
    group.timerId = 0;
}

void TimerList::eraseGroup(const TimerGroup* group) {
    std::erase_if(groups_, [group](const std::unique_ptr<TimerGroup>& g) { return g.get() == group; });
}

void TimerList::killAll() {
    ProcessTimers& timers = processTimers();
    timers.killed = true;
    delete timers.list; // stops every timer still running; no client is called
    timers.list = nullptr;
}

TimerList* getTimerList() {
    ProcessTimers& timers = processTimers();
    if (!timers.list && !timers.killed)
        timers.list = new TimerList;
    return timers.list;
}

void timerProc(std::uintptr_t timerId) {
    if (TimerList* list = existingTimerList())
        list->onSystemTimer(timerId);
}

void setTimerBackend(ITimerBackend* backend) {
    if (TimerList* list = getTimerList())
        list->setBackend(backend);
}

// ---- ManualTimerBackend -----------------------------------------------------------------

std::uintptr_t ManualTimerBackend::startSystemTimer(std::int32_t periodMs) {
    const std::uintptr_t id = nextId_++;
    const std::int32_t period = std::max<std::int32_t>(periodMs, 1);
    timers_[id] = Timer{period, now_ + period};
    ++starts_;
    return id;
}

void ManualTimerBackend::stopSystemTimer(std::uintptr_t timerId) {
    if (timers_.erase(timerId) != 0)
        ++stops_;
}

std::int32_t ManualTimerBackend::periodOf(std::uintptr_t timerId) const {
    const auto it = timers_.find(timerId);
    return it == timers_.end() ? 0 : it->second.period;
}

void ManualTimerBackend::advance(std::int64_t ms) {
    const std::int64_t end = now_ + std::max<std::int64_t>(ms, 0);
    for (;;) {
        // Timers may start and stop while one fires: look for the next due one afresh.
        std::uintptr_t nextId = 0;
        std::int64_t nextDue = std::numeric_limits<std::int64_t>::max();
        for (const auto& [id, timer] : timers_) {
            if (timer.due <= end && timer.due < nextDue) {
                nextId = id;
                nextDue = timer.due;
            }
        }
        if (nextId == 0)
            break;
        now_ = nextDue;
        Timer& timer = timers_[nextId];
        timer.due += timer.period;
        timerProc(nextId);
    }
    now_ = end;
}

void ManualTimerBackend::fire(std::uintptr_t timerId) {
    timerProc(timerId);
}
