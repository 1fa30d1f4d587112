/*
 * Lets a filter stop computing once its inputs are static and its output has come to rest.
 * armSteadyStateMonitor puts steadyStateMonitor in front of the routine chosen last, so it has to
 * be called after that choice. The monitor runs that routine, counts settled samples and then
 * hands over to holdOutput, which repeats heldValue.
 */
#include "modules/stock/FilterBase.h"

#include <cmath>

int32_t FilterBase::open() {
    int32_t handle = 0;
    if (gmpi::IMpHost* host = getHost())
        host->getHandle(&handle);
    recheckCountdown = handle & 63;
    MpBase2::open();
    return 0;
}

void FilterBase::enterSteadyState() {
    setSubProcess(&FilterBase::holdOutput);
    outputPin().setStreaming(false, getBlockPosition());
}

void FilterBase::armSteadyStateMonitor() {
    if (!inputsStatic())
        return;
    const SubProcess_ptr2 monitor = static_cast<SubProcess_ptr2>(&FilterBase::steadyStateMonitor);
    // Re-arming while the monitor is already installed must keep savedProcess, or the monitor
    // would call itself without end.
    if (getSavedSubProcess() != monitor) {
        savedProcess = getSavedSubProcess();
        setSubProcess(&FilterBase::steadyStateMonitor);
    }
    settleCountdown = settleSamples;
}

void FilterBase::steadyStateMonitor(int sampleFrames) {
    if (settleCountdown <= 0 || !savedProcess) {
        if (savedProcess)
            setSubProcessRoutine(savedProcess);
        enterSteadyState();
        (this->*getSavedSubProcess())(sampleFrames);
        return;
    }
    (this->*savedProcess)(sampleFrames);
    if (sampleFrames <= 0)
        return;
    const float* out = outputPin().getBuffer() + getBlockPosition();
    heldValue = out[sampleFrames - 1];
    // With 20 left to count and 64 frames, samples 44 to 63 are tested; a miss puts the count back
    // to 31.
    const int32_t window = std::min(sampleFrames, settleCountdown);
    for (int32_t i = sampleFrames - window; i < sampleFrames; ++i) {
        // A non-finite sample (or held value) never counts as settled.
        const bool within = std::abs(heldValue - out[i]) <= settleTolerance;
        settleCountdown = (within ? settleCountdown : settleSamples) - 1;
    }
}

void FilterBase::holdOutput(int sampleFrames) {
    float* out = outputPin().getBuffer() + getBlockPosition();
    std::fill_n(out, sampleFrames, heldValue);
}
