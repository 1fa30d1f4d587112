// Engine-side timers: periodic calls on the message thread for objects of the core
// libraries, which cannot use the plug-in framework's timers. Every client of the process
// sits in one list (TimerList) grouped by period, and each period group runs exactly one
// system timer, so any number of clients with the same period cost one timer. System timers
// come from a small backend interface: the plug-in installs one that runs a framework timer
// per period; tests and framework-free hosts drive ManualTimerBackend by hand.
//
// Message thread only: registration, destruction of clients, the backend's ticks and the
// unload teardown all run on the one thread that started the timers. Nothing here is locked
// or atomic, and none of it belongs on the audio thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace kv_sdk {

// An object that wants a periodic call on the message thread.
class TimerClient {
public:
    TimerClient() = default;
    TimerClient(const TimerClient&) = delete;
    TimerClient& operator=(const TimerClient&) = delete;
    // Leaves the timer list; after the unload teardown it does nothing.
    virtual ~TimerClient();

    // Called on each tick of the client's period; true keeps the client registered, false
    // unregisters it.
    virtual bool onTimer() = 0;

    // Registers with a period in milliseconds. Registering again with the same period is
    // harmless (the client stays in its group once). Does nothing after the unload teardown.
    void startTimer(std::int32_t periodMs);
    // Leaves every group now, as destruction does. Lets an owner stop the ticks before the
    // members that onTimer uses go away.
    void stopTimer();
};

} // namespace kv_sdk

// Starts and stops the system timers of the period groups.
class ITimerBackend {
public:
    virtual ~ITimerBackend() = default;
    // Starts a periodic timer and answers its id (never 0), or 0 when none could be started.
    // Every tick must call timerProc(id) on the message thread.
    virtual std::uintptr_t startSystemTimer(std::int32_t periodMs) = 0;
    virtual void stopSystemTimer(std::uintptr_t timerId) = 0;
};

// The clients of one period and the system timer they share.
struct TimerGroup {
    std::uintptr_t timerId = 0;                // 0 while the group has no system timer
    std::int32_t period = 0;                   // milliseconds
    std::vector<kv_sdk::TimerClient*> clients; // in order of registration, each at most once

    // Calls every client that was registered when the tick began and is still registered
    // when its turn comes; a client whose onTimer answers false is unregistered.
    void tick();

    bool contains(const kv_sdk::TimerClient* client) const;

    // While the group ticks, a removed client is only taken out of clients; the group itself
    // is stopped and freed after the tick, so the tick never runs on a freed group.
    bool ticking = false;
    bool detachedDuringTick = false;
};

class TimerList {
public:
    TimerList() = default;
    TimerList(const TimerList&) = delete;
    TimerList& operator=(const TimerList&) = delete;
    ~TimerList();

    // Adds the client to the group of this period (created at the end of the list when there
    // is none) and starts the group's timer when it has none.
    void addClient(kv_sdk::TimerClient* client, std::int32_t periodMs);
    // Takes the client out of every group that holds it; a group left empty is stopped and
    // freed (after its tick, when it is ticking). A client in no group changes nothing.
    void removeClient(kv_sdk::TimerClient* client);

    // One tick of the system timer with that id; an unknown id is ignored.
    void onSystemTimer(std::uintptr_t timerId);

    // Replaces the backend: the old backend's timers are stopped, and every group with
    // clients gets a timer of the new one. Null leaves the groups without timers.
    void setBackend(ITimerBackend* backend);
    ITimerBackend* backend() const { return backend_; }

    // The groups in order of creation, for inspection.
    const std::vector<std::unique_ptr<TimerGroup>>& groups() const { return groups_; }
    // The group of a period, or null.
    const TimerGroup* findGroup(std::int32_t periodMs) const;

    // Unload teardown of the process list: stops every running timer (no client is called or
    // destroyed) and destroys the list. Afterwards the process has no list: registrations are
    // ignored and clients destroyed later do nothing. Not from inside a tick.
    static void killAll();

private:
    void startGroupTimer(TimerGroup& group);
    void stopGroupTimer(TimerGroup& group);
    void eraseGroup(const TimerGroup* group);

    std::vector<std::unique_ptr<TimerGroup>> groups_;
    ITimerBackend* backend_ = nullptr;
};

// The process list, created at the first call; null after TimerList::killAll.
TimerList* getTimerList();

// The system timer callback: ticks the group whose timer has this id. A tick that arrives
// while another is being handled (a callback that runs a message loop) is dropped.
void timerProc(std::uintptr_t timerId);

// Installs the backend of the process list (null: none). The caller keeps it alive until it
// installs another one or the list is torn down.
void setTimerBackend(ITimerBackend* backend);

// A backend driven by hand: time moves only when advance is called. For tests and for hosts
// without a message loop; all calls on the message thread.
class ManualTimerBackend : public ITimerBackend {
public:
    std::uintptr_t startSystemTimer(std::int32_t periodMs) override;
    void stopSystemTimer(std::uintptr_t timerId) override;

    // Moves the clock on by ms and fires every timer that falls due, in time order (a timer
    // due several times fires several times; equal times fire in start order).
    void advance(std::int64_t ms);
    // Fires one timer now, as the system would (also ids it does not know, to test that).
    void fire(std::uintptr_t timerId);

    std::size_t runningCount() const { return timers_.size(); }
    bool isRunning(std::uintptr_t timerId) const { return timers_.count(timerId) != 0; }
    // The period of a running timer, 0 when it is not running.
    std::int32_t periodOf(std::uintptr_t timerId) const;
    int startCount() const { return starts_; }
    int stopCount() const { return stops_; }
    std::int64_t now() const { return now_; }

private:
    struct Timer {
        std::int32_t period;
        std::int64_t due;
    };
    std::map<std::uintptr_t, Timer> timers_;
    std::uintptr_t nextId_ = 1;
    std::int64_t now_ = 0;
    int starts_ = 0;
    int stops_ = 0;
};
