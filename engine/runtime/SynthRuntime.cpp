#include "engine/runtime/SynthRuntime.h"

#include "engine/patch/DspPatchManager.h"
#include "engine/units/FeedbackTrace.h"
#include "engine/master/KvAudioMaster.h"
#include "sdk/ProcessorMessageQues.h"
#include "sdk/BundleInfo.h"
#include "sdk/HostControls.h"
#include "sdk/ModuleFactory.h"
#include "sdk/StringUtils.h"

#include <algorithm>
#include <utility>

namespace {

constexpr int32_t kMaxSilenceChannels = 64;

bool hasExtension(const std::u16string& name) {
    const size_t dot = name.find_last_of(u'.');
    if (dot == std::u16string::npos)
        return false;
    const size_t separator = name.find_last_of(u"/\\");
    return separator == std::u16string::npos || dot > separator;
}

void writeSilence(int32_t count, float* const* outputs, int32_t outputCount, uint64_t& outputSilence) {
    outputSilence = 0;
    if (!outputs || count <= 0)
        return;
    for (int32_t ch = 0; ch < outputCount; ++ch) {
        if (outputs[ch])
            std::fill(outputs[ch], outputs[ch] + count, 0.0f);
        if (ch < kMaxSilenceChannels)
            outputSilence |= uint64_t{1} << ch;
    }
}

} // namespace

// ---- Builders ------------------------------------------------------------------------------

std::unique_ptr<KvAudioMaster> buildMasterFromPatchDocument(const MasterBuildRequest& request) {
    ModuleFactory::instance().loadModuleDatabase(); // runs the registrations first, once
    auto master =
        std::make_unique<KvAudioMaster>(request.sampleRate, request.shell, request.latencyCompensationMode);
    master->setBlockSize(request.dspBlockSize);
    if (!request.patchDocument || !master->buildGraphFromText(*request.patchDocument, request.savedStates))
        return nullptr; // nothing to open
    master->open();
    // Modules that work out their latency when they open (it depends on the sample rate) have
    // reported it by now: build once more so that the graph compensates it from the first
    // block, instead of a restart after it.
    if (master->hasStaleLatencies()) {
        master->close();
        master = std::make_unique<KvAudioMaster>(request.sampleRate, request.shell, request.latencyCompensationMode);
        master->setBlockSize(request.dspBlockSize);
        if (!master->buildGraphFromText(*request.patchDocument, request.savedStates))
            return nullptr;
        master->open();
    }
    return master;
}

std::string loadEmbeddedPatchDocument() {
    std::string text = BundleInfo::getResource("dsp.kv.xml");
    if (!text.empty() && text.front() != '<')
        unscrambleText(text);
    return text;
}

// ---- Construction --------------------------------------------------------------------------

SynthRuntime::SynthRuntime() : worker_([this] { rebuildInBackground(); }) {}

SynthRuntime::~SynthRuntime() {
    // A build in progress finishes first; one that was posted but not started only retires
    // the old engine.
    stopping_.store(true, std::memory_order_release);
    worker_.stop();
    scheduler_.clear();
    if (KvAudioMaster* orphan = retiring_.exchange(nullptr, std::memory_order_acq_rel))
        retireMaster(orphan, nullptr);
    if (KvAudioMaster* master = std::exchange(master_, nullptr))
        retireMaster(master, nullptr);
    std::lock_guard<std::mutex> lock(mutex_);
    freeConsumedPresets();
    delete std::exchange(presetInFlight_, nullptr);
    delete pendingPreset_.exchange(nullptr, std::memory_order_acq_rel);
}

void SynthRuntime::setMessageQueues(IProcessorMessageQues* queues) {
    std::lock_guard<std::mutex> lock(mutex_);
    queues_ = queues;
}

void SynthRuntime::setStartedCallback(std::function<void()> callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = std::move(callback);
}

void SynthRuntime::setMasterBuilder(MasterBuilder builder) {
    std::lock_guard<std::mutex> lock(mutex_);
    builder_ = std::move(builder);
}

void SynthRuntime::setPatchDocument(std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    patchDocument_ = std::move(text);
    patchDocumentSet_ = true;
}

// ---- Host threads --------------------------------------------------------------------------

int32_t SynthRuntime::prepare(IShellServices* services, double sampleRate, int32_t blockSize, bool realTime) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stopping_.load(std::memory_order_acquire))
        worker_.start(); // without a thread, a later rebuild fails cleanly
    worker_.waitIdle();
    freeConsumedPresets();
    if (KvAudioMaster* orphan = retiring_.exchange(nullptr, std::memory_order_acq_rel))
        retireMaster(orphan, &savedStates_);

    const int32_t previous = state_.load(std::memory_order_acquire);
    services_ = services;
    sampleRate_ = sampleRate;
    hostBlockSize_ = blockSize;
    scheduler_.setSampleRate(sampleRate);
    reserveSchedulerRoom();
    const int32_t dspBlockSize = calcDspBlockSize(blockSize);

    // A switch from real-time to offline rendering always rebuilds.
    const bool suits = (previous == kRunning || previous == kBuilt) && master_ && master_->isReady() &&
                       master_->getSampleRate() == static_cast<float>(sampleRate) &&
                       master_->getBlockSize() == dspBlockSize && (realTime || !realTime_);
    if (suits) {
        master_->setHostControlValue(hostControlOfflineRenderMode, realTime ? 0 : 2);
        realTime_ = realTime;
        return previous; // a built engine still starts on the audio thread
    }

    if (!patchDocumentSet_) {
        patchDocument_ = loadEmbeddedPatchDocument();
        patchDocumentSet_ = true;
    }
    if (master_) {
        pumpControllerQueue(); // the controller's last messages still reach the old engine
        retireMaster(std::exchange(master_, nullptr), &savedStates_);
    }
    realTime_ = realTime;
    latencyMode_ = BundleInfo::instance()->latencyMode;
    KvAudioMaster* fresh = buildGraphGuarded(savedStates_);
    if (!fresh) {
        state_.store(kBuildFailed, std::memory_order_release);
        return previous; // the saved states wait for the next attempt
    }
    savedStates_.clear();
    fresh->setHostControlValue(hostControlOfflineRenderMode, realTime ? 0 : 2);
    master_ = fresh;
    const int32_t latency = fresh->getLatency();
    if (latency != reportedLatency_.load(std::memory_order_acquire)) {
        reportedLatency_.store(latency, std::memory_order_release);
        if (services_)
            services_->onLatencyChanged(latency);
    }
    resendHostState_ = true;
    state_.store(kRunning, std::memory_order_release);
    return previous;
}

void SynthRuntime::shutDown() {
    stopping_.store(true, std::memory_order_release);
    worker_.stop();
    std::lock_guard<std::mutex> lock(mutex_);
    services_ = nullptr;
    queues_ = nullptr;
}

int32_t SynthRuntime::getLatency() {
    std::lock_guard<std::mutex> lock(mutex_);
    freeConsumedPresets();
    return reportedLatency_.load(std::memory_order_acquire);
}

void SynthRuntime::queuePreset(const PresetPtr& preset) {
    if (!preset)
        return;
    auto* handOver = new PresetHandOver{preset};
    PresetHandOver* replaced = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        freeConsumedPresets();
        if (gmpi::hosting::interThreadQue* queue = queues_ ? queues_->getQueueToProcessor() : nullptr)
            handOver->controllerQueueEnd = queue->committedWriteIndex();
        replaced = pendingPreset_.exchange(handOver, std::memory_order_acq_rel);
    }
    delete replaced; // never reached the engine
}

void SynthRuntime::freeConsumedPresets() {
    while (PresetHandOver* done = consumedPresets_.pop())
        delete done;
}

// ---- Building ------------------------------------------------------------------------------

MasterBuildRequest SynthRuntime::makeRequest(const SavedPatchStates& saved) const {
    MasterBuildRequest request;
    request.sampleRate = static_cast<float>(sampleRate_);
    request.hostBlockSize = hostBlockSize_;
    request.dspBlockSize = calcDspBlockSize(hostBlockSize_);
    request.latencyCompensationMode = latencyMode_;
    request.realTime = realTime_;
    request.shell = const_cast<SynthRuntime*>(this);
    request.patchDocument = &patchDocument_;
    request.savedStates = &saved;
    return request;
}

KvAudioMaster* SynthRuntime::buildGraphGuarded(const SavedPatchStates& saved) {
    std::unique_ptr<KvAudioMaster> built;
    try {
        built = builder_ ? builder_(makeRequest(saved)) : buildMasterFromPatchDocument(makeRequest(saved));
        if (built && !built->isReady())
            built.reset(); // not opened: not usable
        if (built) {
            built->setTransportWarnings(&transportWarnings_);
            built->restorePatchStates(saved);
        }
    } catch (FeedbackTrace* trace) {
        delete trace;
        retireMaster(built.release(), nullptr);
    } catch (...) {
        // Every failure at this boundary is a failed build; nothing escapes.
        retireMaster(built.release(), nullptr);
    }
    if (!built)
        forgetQueueClients(); // a half-built graph may have listed clients it took with it
    return built.release();
}

void SynthRuntime::retireMaster(KvAudioMaster* master, SavedPatchStates* saveInto) {
    if (!master)
        return;
    if (saveInto) {
        SavedPatchStates states;
        try {
            master->savePatchStates(states, true);
            *saveInto = std::move(states);
        } catch (...) {
            // Keep what was saved before.
        }
    }
    try {
        master->close();
    } catch (...) {
    }
    // Its queue clients die with it.
    scheduler_.clear();
    delete master;
}

void SynthRuntime::forgetQueueClients() {
    // The clients may be gone already: start a fresh list without touching them.
    scheduler_ = QueClientScheduler();
    scheduler_.setSampleRate(sampleRate_);
    reserveSchedulerRoom();
}

void SynthRuntime::reserveSchedulerRoom() {
    // A message that never fits the queue goes in parts from a copy: messages up to twice the
    // queue's size are copied without allocating on the audio thread (larger ones still
    // size the copy when their transfer starts).
    gmpi::hosting::IWriteableQue* queue = getOutputQueue();
    const int64_t room = queue ? queue->maxSize() : gmpi::hosting::defaultQueueSize;
    scheduler_.reservePartBuffer(static_cast<size_t>(2 * room));
}

void SynthRuntime::rebuildInBackground() {
    KvAudioMaster* old = retiring_.exchange(nullptr, std::memory_order_acq_rel);
    if (!old)
        return;
    retireMaster(old, &savedStates_);
    if (stopping_.load(std::memory_order_acquire)) {
        state_.store(kBuildFailed, std::memory_order_release);
        return;
    }
    KvAudioMaster* fresh = buildGraphGuarded(savedStates_);
    if (fresh) {
        fresh->setHostControlValue(hostControlOfflineRenderMode, realTime_ ? 0 : 2);
        savedStates_.clear();
    }
    master_ = fresh;
    state_.store(fresh ? kBuilt : kBuildFailed, std::memory_order_release);
}

// ---- Audio thread --------------------------------------------------------------------------

bool SynthRuntime::engineRunning() const {
    // The state first: master_ may only be read once it is known to be the running engine.
    return state_.load(std::memory_order_acquire) == kRunning && master_ != nullptr;
}

void SynthRuntime::setTimeInfo(const EngineTimeInfo& info) {
    hostTime_ = info;
    hostTimeKnown_ = true;
    if (engineRunning())
        master_->setTimeInfo(info);
}

void SynthRuntime::sendMidiFromHost(int32_t sampleOffset, const uint8_t* bytes, int32_t size) {
    if (engineRunning())
        master_->sendMidiFromHost(sampleOffset, bytes, size);
}

void SynthRuntime::setHostParameter(int32_t sampleOffset, int32_t handle, float normalised, int32_t field) {
    // A value the host sets while a preset waits for the engine came after the preset (a host
    // restores its state, then automates): it is sent again once the preset is applied.
    hostParameters_.remember(handle, normalised, field,
                             pendingPreset_.load(std::memory_order_relaxed) != nullptr);
    if (engineRunning())
        master_->setHostParameter(sampleOffset, handle, normalised, field);
}

void SynthRuntime::process(int32_t count, const float* const* inputs, float* const* outputs,
                           int32_t inputCount, int32_t outputCount, uint64_t inputSilence,
                           uint64_t& outputSilence) {
    int32_t state = state_.load(std::memory_order_acquire);
    if (state == kRebuildRequested) {
        beginRebuild();
        // Offline rendering has no deadline: the render waits for the new engine rather
        // than getting a gap of silence.
        if (!realTime_ && state_.load(std::memory_order_acquire) == kSilent)
            worker_.waitIdle();
        state = state_.load(std::memory_order_acquire);
    }
    if (state == kBuilt) {
        startBuiltMaster();
        state = kRunning;
    }
    if (state == kRunning && master_) {
        runMaster(count, inputs, outputs, inputCount, outputCount, inputSilence, outputSilence);
        return;
    }
    writeSilence(count, outputs, outputCount, outputSilence);
}

void SynthRuntime::beginRebuild() {
    scheduler_.clear();
    KvAudioMaster* old = master_;
    if (!old || old->getState() != KvAudioMaster::kRestartPending) {
        // Stopped rather than restarting: silent until the next prepare, which retires it.
        state_.store(kStopped, std::memory_order_release);
        return;
    }
    master_ = nullptr;
    if (!worker_.isRunning()) {
        // No thread to build on: the next prepare retires the engine.
        retiring_.store(old, std::memory_order_release);
        state_.store(kBuildFailed, std::memory_order_release);
        return;
    }
    state_.store(kSilent, std::memory_order_release);
    retiring_.store(old, std::memory_order_release);
    worker_.post();
}

void SynthRuntime::startBuiltMaster() {
    state_.store(kRunning, std::memory_order_release);
    reportLatency(master_->getLatency());
    if (started_)
        started_();
    resendHostState_ = true;
}

void SynthRuntime::reportLatency(int32_t latency) {
    if (latency == reportedLatency_.load(std::memory_order_relaxed))
        return;
    reportedLatency_.store(latency, std::memory_order_release);
    if (services_)
        services_->onLatencyChanged(latency);
}

void SynthRuntime::resendHostState() {
    if (hostTimeKnown_)
        master_->setTimeInfo(hostTime_);
    hostParameters_.forEach([this](int32_t handle, float normalised, int32_t field) {
        master_->setHostParameter(0, handle, normalised, field);
    });
}

void SynthRuntime::runMaster(int32_t count, const float* const* inputs, float* const* outputs,
                             int32_t inputCount, int32_t outputCount, uint64_t inputSilence,
                             uint64_t& outputSilence) {
    if (resendHostState_) {
        resendHostState_ = false;
        resendHostState();
    }
    // A waiting preset goes to the engine only when the ring has room to give it back; the
    // engine applies it at the start of this block.
    if (!presetInFlight_ && pendingPreset_.load(std::memory_order_relaxed) && consumedPresets_.hasRoom()) {
        presetInFlight_ = pendingPreset_.exchange(nullptr, std::memory_order_acq_rel);
        if (presetInFlight_ && presetInFlight_->preset) {
            // Edits the controller sent before the preset came first (made while no audio ran,
            // say, and then a host restored its state): the preset goes on top of them.
            gmpi::hosting::interThreadQue* queue = queues_ ? queues_->getQueueToProcessor() : nullptr;
            if (queue && presetInFlight_->controllerQueueEnd >= 0)
                queue->pollMessagesBefore(master_, presetInFlight_->controllerQueueEnd);
            master_->queuePreset(const_cast<DawPreset*>(presetInFlight_->preset.get()));
            master_->applyQueuedPreset();
            hostParameters_.forEachMarked([this](int32_t handle, float normalised, int32_t field) {
                master_->setHostParameter(0, handle, normalised, field);
            });
        }
    }
    for (int32_t ch = 0; ch < inputCount && ch < kMaxSilenceChannels; ++ch)
        master_->setInputSilent(ch, ((inputSilence >> ch) & 1u) != 0);
    master_->processBlock(count, inputs, outputs, inputCount, outputCount);
    outputSilence = master_->getOutputSilenceMask(0, std::min(outputCount, kMaxSilenceChannels));
    if (presetInFlight_ && consumedPresets_.push(presetInFlight_))
        presetInFlight_ = nullptr;
}

// ---- Shell ---------------------------------------------------------------------------------

gmpi::hosting::IWriteableQue* SynthRuntime::getOutputQueue() {
    return queues_ ? queues_->getQueueFromProcessor() : nullptr;
}

void SynthRuntime::pumpControllerQueue() {
    gmpi::hosting::interThreadQue* queue = queues_ ? queues_->getQueueToProcessor() : nullptr;
    if (queue && master_)
        queue->pollMessages(master_);
}

void SynthRuntime::serviceQueueClients(int32_t sampleFrames) {
    if (gmpi::hosting::IWriteableQue* queue = getOutputQueue())
        scheduler_.service(queue, sampleFrames);
}

void SynthRuntime::addQueueClient(gmpi::hosting::QueClient* client) {
    scheduler_.schedule(client);
}

void SynthRuntime::setHasPatchAutomators() {
    hasPatchAutomators_.store(true, std::memory_order_release);
}

std::u16string SynthRuntime::resolveFileName(const std::u16string& name, const std::u16string& extension) {
    std::u16string result = name;
    if (!extension.empty() && !hasExtension(result))
        result += u"." + extension;
    if (result.find(u':') == std::u16string::npos) {
        const std::u16string folder = getDefaultFolder();
        if (!folder.empty())
            result = folder + result;
    }
    return result;
}

std::u16string SynthRuntime::getDefaultFolder() {
    return {};
}

void SynthRuntime::getVendorName(std::u16string& vendor, std::u16string& second) {
    vendor = utf8ToWide(BundleInfo::instance()->vendorName);
    second = u"Unknown";
}

void SynthRuntime::requestRestart() {
    if (master_ && master_->isReady())
        master_->requestRestart();
}

void SynthRuntime::hostCall(int32_t a, int32_t b, int32_t c) {
    if (services_)
        services_->hostCallNotification(a, b, c);
    pumpControllerQueue();
}

void SynthRuntime::requestRebuild() {
    state_.exchange(kRebuildRequested, std::memory_order_acq_rel);
}

void SynthRuntime::onParameterChanged(int32_t handle, int32_t field, const void* data, int32_t size,
                                      int32_t voice) {
    if (services_)
        services_->onDspParameterChanged(handle, field, RawView{data, size}, voice);
}

void SynthRuntime::enableIgnoreProgramChange() {
    if (services_)
        services_->enableIgnoreProgramChange();
}
