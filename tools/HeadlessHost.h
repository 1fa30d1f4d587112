// A headless plug-in host for development and end-to-end tests: loads a built VST3 bundle
// or VST2 library by path with JUCE's own hosting classes, lists its parameters with their
// value texts, sets them, processes audio blocks, and saves and restores the host state. It
// needs no display and works as root.
//
// The interface is framework-free so that programs using it do not compile JUCE again.
// Threads: construct one HostSession on the main thread first; it makes that thread the
// message thread. Everything here runs on that thread, except processBlock, which may run on
// another thread that plays the host's audio thread (one at a time).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The framework's process-wide set-up, for the lifetime of the object. One per process.
class HostSession {
public:
    HostSession();
    ~HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // Runs the message loop for about this long: what plug-ins post to the message thread
    // (latency changes, timers) happens meanwhile.
    static void runMessageLoop(int milliseconds);
};

struct HostedParameter {
    int index = 0;
    std::string id;
    std::string name;
    float value = 0.0f;        // normalised 0..1
    float defaultValue = 0.0f; // normalised 0..1
    std::string text;          // the text of the current value
    int numSteps = 0;
    bool isBoolean = false;
    bool isDiscrete = false;
    bool isHostBypass = false; // the format's bypass switch (VST3: the parameter flagged as bypass)
};

class HeadlessHost {
public:
    enum class Format { VST3, VST2 };

    // Loads the plug-in file (a ".vst3" bundle or a VST2 shared library); null with a reason
    // in error when it cannot. Created for the given rate and block size; prepare before
    // processing.
    static std::unique_ptr<HeadlessHost> load(const std::string& path, std::string& error,
                                              double sampleRate = 48000.0, int blockSize = 512);
    ~HeadlessHost();
    HeadlessHost(const HeadlessHost&) = delete;
    HeadlessHost& operator=(const HeadlessHost&) = delete;

    Format format() const;
    std::string pluginName() const;
    // The identity the plug-in file announces.
    std::string manufacturerName() const;
    std::string version() const;
    std::string category() const;
    std::uint32_t uniqueId() const; // the VST2 unique id, or the VST3 class id's hash
    std::string formatName() const;
    int numInputChannels() const;
    int numOutputChannels() const;

    // ---- Parameters --------------------------------------------------------------------
    std::vector<HostedParameter> parameters() const;
    int numParameters() const;
    // The index of the parameter with this id, else with this name, else -1. A decimal
    // number is taken as an index when no id or name matches.
    int findParameter(const std::string& idOrName) const;
    float parameterValue(int index) const;
    // The plug-in's text for a normalised value of the parameter.
    std::string parameterText(int index, float normalised);
    // Sets a normalised value as host automation does, notifying the plug-in.
    void setParameter(int index, float normalised);
    // Parses a text in the parameter's own units; false when the format cannot do that.
    bool setParameterFromText(int index, const std::string& text);
    // Switches the format's bypass (VST3: its bypass parameter; VST2: the bypass call), as a
    // host's bypass button does; false when the plug-in offers none.
    bool setHostBypass(bool on);

    // ---- Processing --------------------------------------------------------------------
    // Prepares for playback and then runs the message loop briefly, so that a latency the
    // plug-in sets while preparing reaches the host.
    void prepare(double sampleRate, int maximumBlockSize);
    void release();
    int latencySamples() const;
    double sampleRate() const;
    int maximumBlockSize() const;
    // One block, in place: channels holds max(inputs, outputs) channel pointers of
    // numSamples (at most the prepared maximum) floats each.
    void processBlock(float* const* channels, int numChannels, int numSamples);
    // A whole signal (channel-major, channels x frames) in blocks of the given sizes, used in
    // turn and repeated; returns the output.
    std::vector<std::vector<float>> processSignal(const std::vector<std::vector<float>>& input,
                                                  const std::vector<int>& blockSizes);

    // ---- State -------------------------------------------------------------------------
    // The host state as the format stores it (its own container around the plug-in's bytes).
    std::vector<std::uint8_t> getState();
    void setState(const std::vector<std::uint8_t>& state);
    // The plug-in's own state bytes inside the container (its preset text for this product).
    std::string getPluginStateText();
    // The bytes the format's plug-in wrapper stores as the plug-in's state: for VST3 the
    // component state, which is the plug-in's bytes followed by the wrapper's own trailer;
    // for VST2 the chunk. setPluginStateText takes this form back.
    std::string getPluginChunk();
    // Hands text (any bytes) to the plug-in as its state, wrapped as the format wants it.
    void setPluginStateText(const std::string& text);

    // ---- Editor (needs an X display) ----------------------------------------------------
    // Opens the plug-in's editor in a window on the desktop, runs the message loop for
    // settleMs so that the plug-in draws it, saves the window's pixels as a PNG (through
    // ImageMagick's "import"; no file when pngPath is empty) and closes the window again.
    // False with a reason in error when there is no editor, no display or no picture.
    bool captureEditor(const std::string& pngPath, int settleMs, int& width, int& height, std::string& error);

private:
    struct Impl;
    explicit HeadlessHost(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Pictures and settings for editor tests: a PNG's size and the ARGB colours at pixel positions
// (outside the picture: 0); a value written into a properties file of the framework, stored as
// compressed binary as plug-ins keep their settings.
bool readPngPixels(const std::string& path, const std::vector<std::pair<int, int>>& points, int& width, int& height,
                   std::vector<std::uint32_t>& argb);
bool writeCompressedPropertiesValue(const std::string& path, const std::string& key, const std::string& value);

// Audio files: 32-bit float WAV out; any WAV in (channel-major samples).
bool readWavFile(const std::string& path, std::vector<std::vector<float>>& channels, double& sampleRate,
                 std::string& error);
bool writeWavFile(const std::string& path, const std::vector<std::vector<float>>& channels, double sampleRate,
                  std::string& error);
