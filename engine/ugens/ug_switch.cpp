/*
 * Routes audio by copying whole runs of samples between a chosen plug and a fixed one, in both
 * directions. onPlugStateChange keeps the selection and the input states up to date and passes the
 * streaming state on, and the process routines copy until the signal has been constant long enough
 * to sleep. The one-to-many switch also owes each output it leaves a block of zeros, tracked by a
 * countdown per output. The many-to-one switch has a single output to overwrite, so it instead
 * remembers the state of each input for the moment it is chosen.
 */
#include "engine/ugens/ug_switch.h"

#include "sdk/InterfaceObject.h"
#include "sdk/PinDatatypes.h"

#include <algorithm>

namespace {
constexpr int kFixedPlugs = 2; // Choice and Input (or Output)
constexpr const char16_t* kChoiceHelp =
    u"Chooses which output to route the input signal to.  Connect to a 'List Entry' module.";
} // namespace

// Holds a choice to 0 .. n - 1: with 3 plugs, 7 gives 2 and -1 gives 0. n must be at least 1,
// since 0 would give -1, so the callers deal with an empty switch first.
int switchIndex(int choice, int n) {
    return std::min(n - 1, std::max(choice, 0));
}

// ---- Switch (1->Many) --------------------------------------------------------------------

void ug_switch::listPins(ug_pin_list& pins) {
    listPin(pins, &choice, u"Choice", DR_IN, DT_ENUM, u"0", u"{AUTO}", 0, kChoiceHelp, nullptr);
    listPin(pins, nullptr, u"Input", DR_IN, DT_AUDIO, u"0", u"", PF_LINEAR_INPUT, u"", &in_);
    listPin(pins, nullptr, u"Spare Output", DR_OUT, DT_AUDIO, u"", u"",
            PF_AUTO_DUPLICATE | PF_AUTO_RENAME | PF_CONTAINER_SPARE, u"", nullptr);
}

int ug_switch::open() {
    ug_base::open();
    outputCount_ = std::max(0, static_cast<int>(plugs.size()) - kFixedPlugs);
    // Each output starts out owing one block of zeros, so the ones not selected do not keep old
    // buffer contents.
    silenceCountdown_.assign(static_cast<size_t>(outputCount_), getBlockSize());
    // -1 marks that no plug change has arrived yet, and the first one makes the selection
    // whichever plug it concerns.
    selected_ = -1;
    setSubProcess(outputCount_ > 0 ? &ug_switch::processSwitch : &ug_base::sleepIfIdle);
    return 0;
}

void ug_switch::resume() {
    ug_base::resume();
    // Countdowns still running start again from a full block, while outputs already silenced are
    // left alone.
    for (int& countdown : silenceCountdown_)
        if (countdown > 0)
            countdown = getBlockSize();
}

void ug_switch::onPlugStateChange(int64_t time, UPlug* plug, int state) {
    if (outputCount_ == 0) {
        setSubProcess(&ug_base::sleepIfIdle);
        return;
    }
    // Recorded ahead of the selection below, which passes this state on to the newly chosen
    // output.
    if (plug->index == 1)
        inputState_ = static_cast<uint8_t>(state);
    const bool first = selected_ < 0;
    if (first) {
        for (int i = 0; i < outputCount_; ++i)
            if (i != choice)
                plugs[static_cast<size_t>(kFixedPlugs + i)]->setStreaming(time, ST_ONE_OFF);
    }
    if (plug->index == 0 || first) {
        const int k = switchIndex(choice, outputCount_);
        // A choice that lands on the same output, such as 5 followed by 9 with 3 outputs, must not
        // silence it.
        if (k != selected_) {
            if (selected_ >= 0) {
                silenceCountdown_[static_cast<size_t>(selected_)] = getBlockSize();
                plugs[static_cast<size_t>(kFixedPlugs + selected_)]->setStreaming(time, ST_ONE_OFF);
            }
            selected_ = k;
        }
        // Cancels zeros still owed from the last time this output was left.
        silenceCountdown_[static_cast<size_t>(selected_)] = 0;
        // Switching changes the output even when the input is static, so at least a one-off change
        // is announced.
        plugs[static_cast<size_t>(kFixedPlugs + selected_)]->setStreaming(time, std::max<int>(inputState_, ST_ONE_OFF));
        armSleepCountdown();
    } else if (plug->index == 1) {
        plugs[static_cast<size_t>(kFixedPlugs + selected_)]->setStreaming(time, state);
        armSleepCountdown();
    }
    setSubProcess(&ug_switch::processSwitch);
}

void ug_switch::processSwitch(int start, int count) {
    bool silencing = false;
    for (int i = 0; i < outputCount_; ++i) {
        float* out = plugs[static_cast<size_t>(kFixedPlugs + i)]->getSampleBlock();
        if (!out)
            continue;
        // The selected output is tested first, so a countdown can never overwrite the copied
        // input.
        if (i == selected_) {
            std::copy(in_ + start, in_ + start + count, out + start);
        } else if (int& countdown = silenceCountdown_[static_cast<size_t>(i)]; countdown > 0) {
            std::fill(out + start, out + start + count, 0.0f);
            // A block may arrive in pieces: a countdown of 64 served by 40 and then 24 samples is
            // still open after the first piece, which keeps the unit awake for the second.
            countdown -= count;
            silencing |= countdown > 0;
        }
    }
    // The sleep count runs down only once the input is constant and the zeros are written,
    // otherwise an output could be left half cleared.
    if (inputState_ == ST_RUN || silencing)
        return;
    sleepCount -= count;
    if (sleepCount <= 0)
        setSubProcess(&ug_base::sleepIfIdle);
}

// ---- Switch (Many->1) --------------------------------------------------------------------

void ug_switch2::listPins(ug_pin_list& pins) {
    listPin(pins, &choice, u"Choice", DR_IN, DT_ENUM, u"0", u"{AUTO}", 0, kChoiceHelp, nullptr);
    listPin(pins, nullptr, u"Output", DR_OUT, DT_AUDIO, u"", u"", 0, u"", &out_);
    listPin(pins, nullptr, u"Spare Input", DR_IN, DT_AUDIO, u"", u"",
            PF_LINEAR_INPUT | PF_AUTO_DUPLICATE | PF_AUTO_RENAME | PF_CONTAINER_SPARE, u"", nullptr);
}

int ug_switch2::open() {
    ug_base::open();
    inputCount_ = std::max(0, static_cast<int>(plugs.size()) - kFixedPlugs);
    // Inputs count as static until their own plug change reports otherwise.
    inputStates_.assign(static_cast<size_t>(inputCount_), ST_STATIC);
    if (inputCount_ == 0) {
        // No inputs: a silent output.
        setSubProcess(&ug_switch2::processZeros);
        plugs[1]->setStreaming(sampleClock, ST_ONE_OFF);
        return 0;
    }
    // Selects at once, so that selected_ is a valid index before the process routine or an input
    // change uses it.
    select(sampleClock);
    return 0;
}

void ug_switch2::select(int64_t time) {
    selected_ = switchIndex(choice, inputCount_);
    // The state is the one last recorded for this input, possibly while another was selected, so a
    // source that was already streaming is passed on as streaming.
    const int state = inputStates_[static_cast<size_t>(selected_)];
    plugs[1]->setStreaming(time, std::max(state, static_cast<int>(ST_ONE_OFF)));
    armSleepCountdown();
    setSubProcess(&ug_switch2::processSwitch);
}

void ug_switch2::onPlugStateChange(int64_t time, UPlug* plug, int state) {
    if (inputCount_ == 0)
        return;
    if (plug->index == 0) {
        select(time);
        return;
    }
    // The output is plug 1 and gives -1 here, which the range test rejects.
    const int input = plug->index - kFixedPlugs;
    if (input < 0 || input >= inputCount_)
        return;
    // Stored for unselected inputs too, because select depends on it later and no new change need
    // arrive by then.
    inputStates_[static_cast<size_t>(input)] = static_cast<uint8_t>(state);
    if (input == selected_) {
        plugs[1]->setStreaming(time, state);
        armSleepCountdown();
        setSubProcess(&ug_switch2::processSwitch);
    }
}

void ug_switch2::processSwitch(int start, int count) {
    const float* in = plugs[static_cast<size_t>(kFixedPlugs + selected_)]->getSampleBlock();
    if (in)
        std::copy(in + start, in + start + count, out_ + start);
    else
        std::fill(out_ + start, out_ + start + count, 0.0f);
    // While the selected input streams, the copying goes on without touching the sleep count. The
    // other inputs have no say in this.
    if (inputStates_[static_cast<size_t>(selected_)] == ST_RUN)
        return;
    sleepCount -= count;
    if (sleepCount <= 0)
        setSubProcess(&ug_base::sleepIfIdle);
}

void ug_switch2::processZeros(int start, int count) {
    std::fill(out_ + start, out_ + start + count, 0.0f);
    sleepCount -= count;
    if (sleepCount <= 0)
        setSubProcess(&ug_base::sleepIfIdle);
}
