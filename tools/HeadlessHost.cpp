/*
 * Hosts a single plug-in through JUCE and offers helpers for WAV files, PNG pixels and settings
 * files. HostSession has to exist first, because loading and the message loop rely on the JUCE
 * set-up it makes. After that, load creates the instance and starts watching its latency,
 * parameters can be read and set, prepare readies playback, and processSignal cuts a signal into
 * blocks for processBlock. State travels either in the format's container or as the plug-in's own
 * bytes, which the chunk methods pack and unpack. The private Impl keeps JUCE types out of the
 * header and holds what the methods share.
 */
#include "tools/HeadlessHost.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cstring>

namespace {

// The text is read as UTF-8 with its length given, so names and paths with accented letters
// survive the conversion.
juce::String toJuce(const std::string& text) {
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

std::string fromJuce(const juce::String& text) {
    return text.toStdString();
}

// The trailer JUCE's VST3 wrapper appends to the plug-in's own state: int64 0, private data of
// n bytes, int64 n, then this identifier.
constexpr const char* vst3PrivateDataIdentifier = "JUCEPrivateData";

// Works backwards from the end of the block. A block without the identifier at its end comes back
// unchanged. With 40 bytes of private data the trailer is 40 + 15 + 16 = 71 bytes, so a block of
// 200 bytes yields the first 129.
std::string stripVst3PrivateData(const juce::MemoryBlock& block) {
    const auto* bytes = static_cast<const char*>(block.getData());
    std::size_t size = block.getSize();
    const std::size_t magicSize = std::strlen(vst3PrivateDataIdentifier);
    // The shortest possible trailer is the 15-byte identifier and two 8-byte integers, 31 bytes.
    // Testing this first keeps the subtractions below from going under zero.
    if (size >= magicSize + 2 * sizeof(std::uint64_t) &&
        std::memcmp(bytes + size - magicSize, vst3PrivateDataIdentifier, magicSize) == 0) {
        std::uint64_t privateSize = 0;
        // Copied with memcpy because the number can lie at an address that is not aligned for a
        // 64-bit read.
        std::memcpy(&privateSize, bytes + size - magicSize - sizeof privateSize, sizeof privateSize);
        const std::uint64_t trailer = privateSize + magicSize + 2 * sizeof(std::uint64_t);
        // A stated size that reaches beyond the block leaves no plug-in state, so the result is
        // empty.
        size = trailer <= size ? static_cast<std::size_t>(size - trailer) : 0;
    }
    return std::string(bytes, size);
}

} // namespace

// ---- HostSession -------------------------------------------------------------------------

namespace {

// JUCE's hosting code narrates every load; the host reports what matters itself.
class QuietLogger final : public juce::Logger {
    void logMessage(const juce::String&) override {}
};

// Kept here rather than in HostSession so that the public header needs no JUCE type. It is a
// single pointer, which is why only one session may exist at a time.
juce::ScopedJuceInitialiser_GUI* sessionInitialiser = nullptr;
QuietLogger quietLogger;

} // namespace

HostSession::HostSession() {
    // A console host opens no windows; without an application instance JUCE needs no display.
    juce::JUCEApplicationBase::createInstance = nullptr;
    // Makes the calling thread JUCE's message thread. The factory has to be cleared before this.
    sessionInitialiser = new juce::ScopedJuceInitialiser_GUI();
    juce::Logger::setCurrentLogger(&quietLogger);
}

// Undoes the constructor in reverse. JUCE keeps only a plain pointer to the logger, so it must be
// cleared before the static quietLogger is destroyed at program exit.
HostSession::~HostSession() {
    juce::Logger::setCurrentLogger(nullptr);
    delete sessionInitialiser;
    sessionInitialiser = nullptr;
}

// Blocks the caller while it dispatches messages, and so must be called on the message thread.
void HostSession::runMessageLoop(int milliseconds) {
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

// ---- HeadlessHost ------------------------------------------------------------------------

// The latency the plug-in last told the host. Plug-ins tell it from their own threads (a
// framework plug-in on Linux runs its own message thread), so it is kept in an atomic that
// the notification fills, instead of being read from the instance while it may change.
class LatencyWatch final : public juce::AudioProcessorListener {
public:
    // Runs on whichever thread the plug-in notifies from. Other kinds of change, such as a new
    // program or new parameter information, leave the stored latency as it is.
    void audioProcessorChanged(juce::AudioProcessor* processor, const ChangeDetails& details) override {
        if (details.latencyChanged)
            latency.store(processor->getLatencySamples(), std::memory_order_release);
    }
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    // Stored with release and read with acquire in latencySamples, so no lock is needed between
    // the notifying thread and the reader.
    std::atomic<int> latency{0};
};

// Member order matters here: members are destroyed in reverse, so the plug-in goes before the
// listener it points to and before the format manager that created it.
struct HeadlessHost::Impl {
    ~Impl() {
        // The plug-in is null when load failed or when the host's destructor has already deleted
        // it.
        if (plugin)
            plugin->removeListener(&latencyWatch);
    }
    juce::AudioPluginFormatManager formats;
    LatencyWatch latencyWatch;
    // Null only until load succeeds and again during destruction; the methods in between use it
    // without a test.
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::PluginDescription description;
    Format format = Format::VST3;
    juce::MidiBuffer midi;
    double rate = 0.0;
    int maximumBlock = 0;
    bool prepared = false;

    // Turns an index into a parameter, or null when it is out of range. The -1 that findParameter
    // returns for an unknown name therefore ends as null here, and the callers treat that as
    // nothing to do.
    juce::AudioProcessorParameter* parameter(int index) const {
        const auto& all = plugin->getParameters();
        return index >= 0 && index < all.size() ? all[index] : nullptr;
    }
};

HeadlessHost::HeadlessHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Playback resources are released before the instance is deleted. Deleting it here, while Impl is
// still whole, keeps the latency listener alive throughout the plug-in's own teardown.
HeadlessHost::~HeadlessHost() {
    if (impl_ && impl_->plugin) {
        release();
        impl_->plugin.reset();
    }
}

// Builds the Impl step by step and wraps it in a host only when the plug-in exists. An early
// return lets the unique_ptr clean up whatever was made so far.
std::unique_ptr<HeadlessHost> HeadlessHost::load(const std::string& path, std::string& error,
                                                 double sampleRate, int blockSize) {
    auto impl = std::make_unique<Impl>();
    // The manager owns the formats added to it. Their order is relied on below, where VST3 is
    // fetched as index 0 and VST2 as index 1.
    impl->formats.addFormat(new juce::VST3PluginFormat());
    impl->formats.addFormat(new juce::VSTPluginFormat());

    // A relative path is resolved against the working directory, while an absolute path is taken
    // as it is.
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(toJuce(path));
    if (!file.exists()) {
        error = "no such file: " + path;
        return nullptr;
    }
    // The extension alone chooses the format, ignoring case. A name such as "Gain.VST3" is opened
    // as VST3, and a name with another extension or none is tried as VST2.
    const bool isVst3 = file.getFileExtension().equalsIgnoreCase(".vst3");
    impl->format = isVst3 ? Format::VST3 : Format::VST2;
    juce::AudioPluginFormat* format = impl->formats.getFormat(isVst3 ? 0 : 1);

    juce::OwnedArray<juce::PluginDescription> types;
    // A file can hold several plug-ins. Only the first one found is described and created.
    format->findAllTypesForFile(types, file.getFullPathName());
    if (types.isEmpty()) {
        error = "no plug-in found in " + path;
        return nullptr;
    }
    juce::String message;
    impl->description = *types[0];
    impl->plugin = impl->formats.createPluginInstance(*types[0], sampleRate, blockSize, message);
    if (!impl->plugin) {
        error = "cannot create the plug-in: " + fromJuce(message);
        return nullptr;
    }
    impl->rate = sampleRate;
    impl->maximumBlock = blockSize;
    // The listener hears only of later changes, so the latency the plug-in starts with is stored
    // by hand.
    impl->latencyWatch.latency.store(impl->plugin->getLatencySamples());
    impl->plugin->addListener(&impl->latencyWatch);
    return std::unique_ptr<HeadlessHost>(new HeadlessHost(std::move(impl)));
}

HeadlessHost::Format HeadlessHost::format() const {
    return impl_->format;
}

std::string HeadlessHost::pluginName() const {
    return fromJuce(impl_->plugin->getName());
}

std::string HeadlessHost::manufacturerName() const {
    return fromJuce(impl_->description.manufacturerName);
}

std::string HeadlessHost::version() const {
    return fromJuce(impl_->description.version);
}

std::string HeadlessHost::category() const {
    return fromJuce(impl_->description.category);
}

std::uint32_t HeadlessHost::uniqueId() const {
    return static_cast<std::uint32_t>(impl_->description.deprecatedUid);
}

std::string HeadlessHost::formatName() const {
    return impl_->format == Format::VST3 ? "VST3" : "VST";
}

int HeadlessHost::numInputChannels() const {
    return impl_->plugin->getTotalNumInputChannels();
}

int HeadlessHost::numOutputChannels() const {
    return impl_->plugin->getTotalNumOutputChannels();
}

// Takes a snapshot: later changes in the plug-in do not reach the returned list. Each entry's
// index is its position in JUCE's parameter array, so it can be passed to the other parameter
// methods.
std::vector<HostedParameter> HeadlessHost::parameters() const {
    std::vector<HostedParameter> list;
    const auto& all = impl_->plugin->getParameters();
    const juce::AudioProcessorParameter* hostBypass = impl_->plugin->getBypassParameter();
    for (int i = 0; i < all.size(); ++i) {
        juce::AudioProcessorParameter* p = all[i];
        HostedParameter info;
        info.index = i;
        // Only hosted parameters carry an id; for others the field stays empty.
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(p))
            info.id = fromJuce(hosted->getParameterID());
        info.name = fromJuce(p->getName(1024));
        info.value = p->getValue();
        info.defaultValue = p->getDefaultValue();
        info.text = fromJuce(p->getCurrentValueAsText());
        info.numSteps = p->getNumSteps();
        info.isBoolean = p->isBoolean();
        info.isDiscrete = p->isDiscrete();
        // Compares addresses. When the plug-in offers no bypass, hostBypass is null and no entry
        // is marked.
        info.isHostBypass = p == hostBypass;
        list.push_back(std::move(info));
    }
    return list;
}

int HeadlessHost::numParameters() const {
    return impl_->plugin->getParameters().size();
}

// Searches in separate passes so that an id wins over an equal name, even when that name stands
// earlier in the list. With "3", an id "3" is tried first, then a name "3", and only then index 3,
// provided the plug-in has at least four parameters. Each call builds the full list.
int HeadlessHost::findParameter(const std::string& idOrName) const {
    const auto list = parameters();
    for (const auto& p : list)
        if (p.id == idOrName)
            return p.index;
    for (const auto& p : list)
        if (p.name == idOrName)
            return p.index;
    const juce::String text = toJuce(idOrName);
    // Digits only, so a minus sign or a decimal point rules the text out as an index. The empty
    // text needs its own test because it contains no forbidden character.
    if (text.containsOnly("0123456789") && text.isNotEmpty()) {
        const int index = text.getIntValue();
        if (index < static_cast<int>(list.size()))
            return index;
    }
    return -1;
}

float HeadlessHost::parameterValue(int index) const {
    auto* p = impl_->parameter(index);
    return p ? p->getValue() : 0.0f;
}

// Not const, because the VST2 path has to change the plug-in for a moment. An index out of range
// gives an empty text.
std::string HeadlessHost::parameterText(int index, float normalised) {
    auto* p = impl_->parameter(index);
    if (!p)
        return {};
    if (impl_->format == Format::VST3)
        return fromJuce(p->getText(normalised, 1024));
    // A VST2 plug-in only tells the text of its current value.
    const float previous = p->getValue();
    // Sets the value without notifying listeners, reads the text and puts the old value back. For
    // a parameter at 0.2 asked about 0.7, the plug-in holds 0.7 just long enough to format it.
    p->setValue(normalised);
    const std::string text = fromJuce(p->getCurrentValueAsText());
    p->setValue(previous);
    return text;
}

// The gesture calls bracket the change as a host does for a user's touch. An index out of range is
// ignored.
void HeadlessHost::setParameter(int index, float normalised) {
    if (auto* p = impl_->parameter(index)) {
        p->beginChangeGesture();
        p->setValueNotifyingHost(normalised);
        p->endChangeGesture();
    }
}

bool HeadlessHost::setHostBypass(bool on) {
    juce::AudioProcessorParameter* bypass = impl_->plugin->getBypassParameter();
    if (!bypass)
        return false;
    bypass->beginChangeGesture();
    bypass->setValueNotifyingHost(on ? 1.0f : 0.0f);
    bypass->endChangeGesture();
    return true;
}

// The text is turned into a normalised value by the plug-in itself and then goes through
// setParameter, so it is notified like a direct change. False covers an unknown index as well as
// VST2.
bool HeadlessHost::setParameterFromText(int index, const std::string& text) {
    auto* p = impl_->parameter(index);
    if (!p || impl_->format != Format::VST3)
        return false;
    setParameter(index, p->getValueForText(toJuce(text)));
    return true;
}

void HeadlessHost::prepare(double sampleRate, int maximumBlockSize) {
    auto& plugin = *impl_->plugin;
    // Lets prepare be called again with another rate or block size without a release by the caller
    // in between.
    if (impl_->prepared)
        plugin.releaseResources();
    // The instance must know the rate and block size before prepareToPlay, where the plug-in may
    // ask for them.
    plugin.setRateAndBufferSizeDetails(sampleRate, maximumBlockSize);
    plugin.prepareToPlay(sampleRate, maximumBlockSize);
    impl_->rate = sampleRate;
    impl_->maximumBlock = maximumBlockSize;
    impl_->prepared = true;
    // Reserves room ahead of time so that the audio thread is less likely to allocate when the
    // plug-in writes MIDI.
    impl_->midi.ensureSize(4096);
    HostSession::runMessageLoop(20);
}

// Does nothing when not prepared, so an explicit call followed by the destructor releases the
// resources once.
void HeadlessHost::release() {
    if (impl_->prepared) {
        impl_->plugin->releaseResources();
        impl_->prepared = false;
    }
}

int HeadlessHost::latencySamples() const {
    return impl_->latencyWatch.latency.load(std::memory_order_acquire);
}

double HeadlessHost::sampleRate() const {
    return impl_->rate;
}

int HeadlessHost::maximumBlockSize() const {
    return impl_->maximumBlock;
}

void HeadlessHost::processBlock(float* const* channels, int numChannels, int numSamples) {
    // The buffer refers to the caller's channels instead of copying them, which is what makes the
    // processing in place.
    juce::AudioBuffer<float> buffer(channels, numChannels, numSamples);
    // Events the plug-in put out in the previous block would otherwise come back to it as input.
    impl_->midi.clear();
    impl_->plugin->processBlock(buffer, impl_->midi);
}

// Renders offline on a padded copy of the input and returns as many frames as the input's first
// channel has. Call prepare first. The plug-in's latency is not compensated: a delay it reports
// remains in the output.
std::vector<std::vector<float>> HeadlessHost::processSignal(const std::vector<std::vector<float>>& input,
                                                            const std::vector<int>& blockSizes) {
    // One set of channels serves as input and output, so it must be as wide as the larger side. A
    // mono-in, stereo-out plug-in gets two channels, the second one silent at the start.
    const int channels = std::max(numInputChannels(), numOutputChannels());
    const std::size_t frames = input.empty() ? 0 : input.front().size();
    std::vector<std::vector<float>> data(static_cast<std::size_t>(channels),
                                         std::vector<float>(frames, 0.0f));
    // Input channels beyond the plug-in's width are dropped, and a channel shorter than the first
    // is padded with zeros.
    for (std::size_t c = 0; c < data.size() && c < input.size(); ++c)
        std::copy(input[c].begin(),
                  input[c].begin() + static_cast<std::ptrdiff_t>(std::min(frames, input[c].size())),
                  data[c].begin());

    std::vector<float*> pointers(static_cast<std::size_t>(channels));
    std::size_t position = 0;
    std::size_t turn = 0;
    while (position < frames) {
        int block = blockSizes.empty() ? impl_->maximumBlock : blockSizes[turn++ % blockSizes.size()];
        // At least 1 so that the loop advances, and at most the prepared maximum, which the
        // plug-in may not be asked to exceed. With 300 frames, sizes {64, 128} and a maximum of
        // 512, the blocks are 64, 128, 64 and the remaining 44.
        block = std::clamp(block, 1, std::max(1, impl_->maximumBlock));
        const auto count =
            static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), frames - position));
        for (std::size_t c = 0; c < pointers.size(); ++c)
            pointers[c] = data[c].data() + position;
        processBlock(pointers.data(), channels, count);
        position += static_cast<std::size_t>(count);
    }
    // Drops the channels that were there only for input.
    data.resize(static_cast<std::size_t>(numOutputChannels()));
    return data;
}

std::vector<std::uint8_t> HeadlessHost::getState() {
    juce::MemoryBlock block;
    impl_->plugin->getStateInformation(block);
    const auto* bytes = static_cast<const std::uint8_t*>(block.getData());
    return std::vector<std::uint8_t>(bytes, bytes + block.getSize());
}

void HeadlessHost::setState(const std::vector<std::uint8_t>& state) {
    impl_->plugin->setStateInformation(state.data(), static_cast<int>(state.size()));
}

// A VST2 chunk is returned as it is; only the VST3 form has the wrapper's trailer to cut off.
std::string HeadlessHost::getPluginStateText() {
    if (impl_->format == Format::VST2)
        return getPluginChunk();
    const std::string chunk = getPluginChunk();
    return stripVst3PrivateData(juce::MemoryBlock(chunk.data(), chunk.size()));
}

std::string HeadlessHost::getPluginChunk() {
    juce::MemoryBlock block;
    if (impl_->format == Format::VST2) {
        // The false asks for the whole bank rather than a single program. setPluginStateText
        // passes the same flag, so both directions use the same form.
        juce::VSTPluginFormat::getChunkData(impl_->plugin.get(), block, false);
        return std::string(static_cast<const char*>(block.getData()), block.getSize());
    }
    impl_->plugin->getStateInformation(block);
    // For VST3, JUCE stores the host state as XML in a binary wrapping, with the component's bytes
    // as text in an IComponent element. A failure at any unpacking step gives an empty string.
    const auto xml =
        juce::AudioProcessor::getXmlFromBinary(block.getData(), static_cast<int>(block.getSize()));
    if (!xml)
        return {};
    const juce::XmlElement* component = xml->getChildByName("IComponent");
    juce::MemoryBlock bytes;
    if (!component || !bytes.fromBase64Encoding(component->getAllSubText()))
        return {};
    return std::string(static_cast<const char*>(bytes.getData()), bytes.getSize());
}

// The reverse of getPluginChunk. For VST3 it builds a container that holds only the component
// state, without a separate controller state.
void HeadlessHost::setPluginStateText(const std::string& text) {
    if (impl_->format == Format::VST2) {
        juce::VSTPluginFormat::setChunkData(impl_->plugin.get(), text.data(), static_cast<int>(text.size()),
                                            false);
        return;
    }
    juce::XmlElement state("VST3PluginState");
    juce::MemoryBlock bytes(text.data(), text.size());
    // This is JUCE's own Base64 form, which starts with the byte count. Encoding and decoding must
    // both go through MemoryBlock; a standard encoder would not match.
    state.createNewChildElement("IComponent")->addTextElement(bytes.toBase64Encoding());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(state, block);
    impl_->plugin->setStateInformation(block.getData(), static_cast<int>(block.getSize()));
}

// ---- WAV files -----------------------------------------------------------------------------

bool readWavFile(const std::string& path, std::vector<std::vector<float>>& channels, double& sampleRate,
                 std::string& error) {
    juce::WavAudioFormat wav;
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(toJuce(path));
    // The format takes over the released stream. The true makes it delete the stream if it cannot
    // open it as WAV.
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(file.createInputStream().release(), true));
    if (!reader) {
        error = "cannot read WAV file " + path;
        return false;
    }
    const auto frames = static_cast<int>(reader->lengthInSamples);
    const auto count = static_cast<int>(reader->numChannels);
    juce::AudioBuffer<float> buffer(count, frames);
    // JUCE converts integer sample formats to float while reading into this buffer.
    reader->read(&buffer, 0, frames, 0, true, true);
    channels.assign(static_cast<std::size_t>(count), {});
    for (int c = 0; c < count; ++c)
        channels[static_cast<std::size_t>(c)].assign(buffer.getReadPointer(c),
                                                     buffer.getReadPointer(c) + frames);
    sampleRate = reader->sampleRate;
    return true;
}

bool writeWavFile(const std::string& path, const std::vector<std::vector<float>>& channels, double sampleRate,
                  std::string& error) {
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(toJuce(path));
    // JUCE's output stream appends to an existing file, so an older one has to go first.
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (!stream) {
        error = "cannot write " + path;
        return false;
    }
    juce::WavAudioFormat wav;
    // 32 bits selects float samples in JUCE's WAV writer. The stream stays with its unique_ptr
    // until the writer exists, because a failed creation does not take it over.
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), sampleRate, static_cast<unsigned int>(channels.size()), 32, {}, 0));
    if (!writer) {
        error = "cannot write WAV file " + path;
        return false;
    }
    stream.release(); // the writer owns it now
    // The first channel sets the length, so the others must be at least as long.
    const std::size_t frames = channels.empty() ? 0 : channels.front().size();
    std::vector<const float*> pointers;
    for (const auto& c : channels)
        pointers.push_back(c.data());
    if (!writer->writeFromFloatArrays(pointers.data(), static_cast<int>(pointers.size()),
                                      static_cast<int>(frames))) {
        error = "cannot write WAV file " + path;
        return false;
    }
    return true;
}

// Must run on the message thread. Once the window is open, a failure only clears ok, so the
// teardown at the end still takes place.
bool HeadlessHost::captureEditor(const std::string& pngPath, int settleMs, int& width, int& height,
                                 std::string& error) {
    width = height = 0;
    if (!impl_->plugin || !impl_->plugin->hasEditor()) {
        error = "the plug-in has no editor";
        return false;
    }
    // JUCE's X11 set-up asks for an application instance when the first window opens; a
    // console host has none, and a null factory would make Xlib exit.
    if (juce::JUCEApplicationBase::createInstance == nullptr)
        juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    std::unique_ptr<juce::AudioProcessorEditor> editor(impl_->plugin->createEditorIfNeeded());
    if (editor == nullptr) {
        error = "the plug-in made no editor";
        return false;
    }
    // Declared after the editor, so the window is destroyed first if the function is left early.
    juce::Component window;
    window.setOpaque(true);
    window.setSize(std::max(editor->getWidth(), 1), std::max(editor->getHeight(), 1));
    window.addAndMakeVisible(*editor);
    window.addToDesktop(0);
    window.setVisible(true);
    // Painting and the editor's timers run on the message loop, so the window would stay blank
    // without this. The size is read afterwards because an editor may resize itself while it
    // opens.
    HostSession::runMessageLoop(settleMs);
    width = editor->getWidth();
    height = editor->getHeight();
    bool ok = true;
    if (!pngPath.empty()) {
        juce::ComponentPeer* peer = window.getPeer();
        if (peer == nullptr) {
            error = "the window has no display";
            ok = false;
        } else {
            // The native handle is the X11 window id, which import expects as a number.
            const auto id = reinterpret_cast<std::uintptr_t>(peer->getNativeHandle());
            // With an old picture removed, finding the file afterwards shows that this run wrote
            // it.
            juce::File(pngPath).deleteFile();
            const juce::String command = "import -window " + juce::String(static_cast<juce::uint64>(id)) + " \"" +
                                         juce::String(pngPath) + "\" 2>/dev/null";
            if (std::system(command.toRawUTF8()) != 0 || !juce::File(pngPath).existsAsFile()) {
                error = "no picture of the window (ImageMagick's import failed)";
                ok = false;
            }
        }
    }
    // The editor is detached and deleted before its window leaves the desktop. The short loop
    // after that handles messages still queued from closing.
    window.removeChildComponent(editor.get());
    editor.reset();
    window.removeFromDesktop();
    HostSession::runMessageLoop(50);
    return ok;
}

// Returns one colour per point, in the order of the points. On failure the list is empty and the
// size is 0 by 0.
bool readPngPixels(const std::string& path, const std::vector<std::pair<int, int>>& points, int& width, int& height,
                   std::vector<std::uint32_t>& argb) {
    argb.clear();
    width = height = 0;
    juce::FileInputStream in{juce::File(path)};
    if (!in.openedOk())
        return false;
    juce::PNGImageFormat png;
    const juce::Image image = png.decodeImage(in);
    if (!image.isValid())
        return false;
    width = image.getWidth();
    height = image.getHeight();
    for (const auto& [x, y] : points)
        argb.push_back(x >= 0 && y >= 0 && x < width && y < height ? image.getPixelAt(x, y).getARGB() : 0u);
    return true;
}

bool writeCompressedPropertiesValue(const std::string& path, const std::string& key, const std::string& value) {
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsCompressedBinary;
    // A negative delay turns off timed saving, so the file is written only by the explicit save
    // below.
    options.millisecondsBeforeSaving = -1;
    const juce::File file(path);
    file.getParentDirectory().createDirectory();
    // Loads what the file already holds, so other keys keep their values when it is saved.
    juce::PropertiesFile properties(file, options);
    properties.setValue(juce::String(key), juce::String(value));
    // True also when the key already had this value and nothing needed writing.
    return properties.saveIfNeeded();
}
