#include "plugin/juce/JuceTimerBackend.h"

#include "sdk/DebugTrace.h"
#include "sdk/EngineTimers.h"

#include <juce_events/juce_events.h>

#include <map>
#include <memory>
#include <mutex>

namespace {

class JuceTimerBackend final : public ITimerBackend {
public:
    std::uintptr_t startSystemTimer(std::int32_t periodMs) override {
        const std::uintptr_t id = nextId_++;
        auto timer = std::make_unique<PeriodTimer>(id);
        timer->startTimer(periodMs > 0 ? periodMs : 1);
        timers_.emplace(id, std::move(timer));
        return id;
    }

    void stopSystemTimer(std::uintptr_t timerId) override { timers_.erase(timerId); }

private:
    class PeriodTimer final : public juce::Timer {
    public:
        explicit PeriodTimer(std::uintptr_t id) : id_(id) {}
        void timerCallback() override { timerProc(id_); }

    private:
        const std::uintptr_t id_;
    };

    std::map<std::uintptr_t, std::unique_ptr<PeriodTimer>> timers_;
    std::uintptr_t nextId_ = 1;
};

// What the library leaves for unload (or program exit), undone in the reverse order of its
// making: the timer list stops every timer still running and is freed while the backend that
// runs them still exists, the debug trace is written when it is on, then the backend goes.
// Nothing is called, no client destroyed. Made with the first processor, so a library that
// never made one has nothing to undo.
class ProcessObjectsAtUnload {
public:
    ~ProcessObjectsAtUnload() {
        TimerList::killAll();
        writeDebugTraceFile();
    }
    JuceTimerBackend backend;
};

} // namespace

void installJuceTimerBackend() {
    static std::once_flag once;
    std::call_once(once, [] {
        TimerList* list = getTimerList();
        if (!list || list->backend())
            return;
        static ProcessObjectsAtUnload atUnload;
        list->setBackend(&atUnload.backend);
    });
}
