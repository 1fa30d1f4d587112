#include "plugin/juce/JuceTimerBackend.h"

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

} // namespace

void installJuceTimerBackend() {
    static std::once_flag once;
    std::call_once(once, [] {
        TimerList* list = getTimerList();
        if (!list || list->backend())
            return;
        // Never destroyed: the timer list may still stop timers while the library unloads.
        static JuceTimerBackend* backend = new JuceTimerBackend;
        list->setBackend(backend);
    });
}
