/*
 * Takes snapshots of the audio output blocks of a graph and writes them to disk without making the
 * audio thread wait. The prepare call lays out the whole raw file image in memory once, leaving a
 * gap for each connected output's samples, and starts the writer thread. Then capture copies the
 * current blocks into those gaps and hands the buffer over through state_: 0 is idle, 2 is being
 * captured, 1 is ready to write and 3 is stop. The writer saves the image and a text index of unit
 * names, then returns the state to 0. Separate helpers read a time stamp from an XML file beside
 * the plug-in.
 */
#include "engine/master/SnapshotCapture.h"

#include "engine/master/IKvShellDsp.h"
#include "engine/master/KvAudioMaster.h"
#include "engine/oversampler/ug_oversampler.h"
#include "engine/units/UPlug.h"
#include "engine/units/ug_base.h"
#include "sdk/PinDatatypes.h"
#include "sdk/Platform.h"
#include "sdk/StringUtils.h"

#include <tinyxml2.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

fs::path pathOf(const std::u16string& wide) {
    return fs::path(wideToUtf8(wide));
}

// Values are packed with no padding between them, so the order and widths of the append calls are
// the file format.
template <class T> void append(std::vector<uint8_t>& bytes, T value) {
    // Little-endian, as the machine stores it.
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    bytes.insert(bytes.end(), p, p + sizeof value);
}

// The unit's address serves as its identity, widened to 64 bits. The same number appears in the
// raw records, in their connection lists and in the names file, which is how the three are
// matched.
uint64_t identityOf(const ug_base* unit) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(unit));
}

ug_base* unitOf(uintptr_t entry) {
    return dynamic_cast<ug_base*>(reinterpret_cast<EventProcessor*>(entry & ~uintptr_t{1}));
}

// Writes bytes to a temporary file beside path, then renames it into place. The error
// message, or empty on success.
std::string replaceFile(const fs::path& path, const char* bytes, std::size_t size) {
    // Being in the same folder keeps the rename within one file system, and a failed write leaves
    // an existing file at path untouched.
    fs::path temporary = path;
    temporary += ".tmp";
    {
        // The enclosing block closes the stream before the rename below.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            return "cannot create " + temporary.string();
        out.write(bytes, static_cast<std::streamsize>(size));
        // Pushes buffered bytes out now, so that a full disk shows up in the test that follows and
        // not in the destructor, where it would go unnoticed.
        out.flush();
        if (!out) {
            out.close();
            std::error_code ignored;
            fs::remove(temporary, ignored);
            return "cannot write " + temporary.string();
        }
    }
    std::error_code error;
    fs::rename(temporary, path, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return "cannot rename to " + path.string() + ": " + error.message();
    }
    return {};
}

} // namespace

std::u16string IKvShellDsp::getPluginFilePath() {
    return getModuleFilePath();
}

std::u16string snapshotSideCarPath(const std::u16string& pluginFilePath) {
    if (pluginFilePath.empty())
        return {};
    fs::path path = pathOf(pluginFilePath);
    // Only the extension changes: Synth.so gives Synth.xml in the same folder.
    path.replace_extension("xml");
    return utf8ToWide(path.string());
}

SnapshotSideCar readSnapshotSideCar(const std::u16string& path) {
    SnapshotSideCar result;
    if (path.empty())
        return result;
    std::error_code error;
    const fs::file_status status = fs::status(pathOf(path), error);
    if (!fs::exists(status)) {
        // A file that does not exist is a normal case and returns the default result with no
        // problem text; other errors, such as denied access, are reported.
        if (error && error != std::errc::no_such_file_or_directory)
            result.problem = u"Snapshot: the side-car file cannot be checked: " + utf8ToWide(error.message());
        return result;
    }
    const std::string text = readFileToString(path);
    tinyxml2::XMLDocument document;
    if (document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS || !document.RootElement()) {
        result.problem = u"Snapshot: the side-car file is not XML: " + path;
        return result;
    }
    int64_t timeStamp = -1;
    // A missing or non-integer attribute leaves the default time stamp and reports nothing.
    // Negative values all become -1.
    if (document.RootElement()->QueryInt64Attribute("SnapshotTimestamp", &timeStamp) == tinyxml2::XML_SUCCESS)
        result.timeStamp = timeStamp < 0 ? -1 : timeStamp;
    return result;
}

// ---- Layout (not the audio thread) -------------------------------------------------------------

SnapshotCapture::~SnapshotCapture() {
    // Not joinable when prepare never ran. Otherwise the writer has to end before the members it
    // uses are destroyed; a write already under way is completed first.
    if (writer_.joinable()) {
        state_.store(3, std::memory_order_release);
        state_.notify_all();
        writer_.join();
    }
}

void SnapshotCapture::prepare(AudioMasterBase& master, int32_t blockSize, std::u16string folder) {
    if (prepared_)
        return;
    blockSize_ = blockSize;
    folder_ = std::move(folder);
    data_.clear();
    names_.clear();
    copies_.clear();
    // The raw file opens with the block size, which a reader needs to know how many floats follow
    // each connected output.
    append(data_, int32_t{blockSize});
    addRecords(master, names_);
    prepared_ = true;
    // Started last, when the layout and names are complete, so the thread never sees them half
    // built.
    writer_ = std::thread([this] { run(); });
}

void SnapshotCapture::addRecords(AudioMasterBase& master, std::string& names) {
    for (uintptr_t entry : master.activeList()) {
        ug_base* unit = unitOf(entry);
        if (!unit)
            continue;
        std::vector<UPlug*> outputs;
        for (UPlug* plug : unit->plugs)
            if (plug->direction == DR_OUT && plug->dataType == DT_AUDIO)
                outputs.push_back(plug);
        if (!outputs.empty()) {
            // The unit header takes 20 bytes: 8 for the identity and 4 each for the handle, the
            // voice group and the number of audio outputs.
            append(data_, identityOf(unit));
            append(data_, int32_t{unit->handle});
            append(data_, int32_t{unit->voiceGroup});
            append(data_, static_cast<int32_t>(outputs.size()));
            for (UPlug* plug : outputs) {
                // A count of 0 ends this output's part, with no samples after it. With two
                // connections and a block of 64 the part takes 4 + 16 + 256 = 276 bytes.
                append(data_, static_cast<int32_t>(plug->connections.size()));
                if (plug->connections.empty())
                    continue;
                for (UPlug* to : plug->connections)
                    append(data_, identityOf(to->owner));
                // Stored as an offset and not a pointer, because data_ keeps growing here and may
                // move its storage.
                copies_.push_back({plug, data_.size()});
                data_.resize(data_.size() + sizeof(float) * static_cast<std::size_t>(blockSize_));
            }
            // Large enough for the longest line: 20 digits, two numbers of up to 11 characters,
            // three spaces and the terminator make 46.
            char line[64];
            std::snprintf(line, sizeof line, "%" PRIu64 " %d %d ", identityOf(unit), unit->handle, unit->voiceGroup);
            names += line;
            names += wideToUtf8(unit->getDescription(false));
            names += '\n';
        }
        // An oversampler runs its own inner graph, whose units are not in this active list, so
        // their records are added by recursion after its own.
        if (auto* oversampler = dynamic_cast<ug_oversampler*>(unit))
            if (AudioMasterBase* inner = oversampler->getInnerMaster())
                addRecords(*inner, names);
    }
}

// ---- The snapshot (audio thread) ----------------------------------------------------------------

bool SnapshotCapture::capture(int64_t sampleClock) {
    int32_t idle = 0;
    // Moving from 0 to 2 claims the buffer. While the writer still has the previous snapshot the
    // exchange fails and the request is refused, so the audio thread never waits and never
    // overwrites data being saved.
    if (!prepared_ || !state_.compare_exchange_strong(idle, 2, std::memory_order_acq_rel))
        return false;
    const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(blockSize_);
    for (const PlugCopy& copy : copies_) {
        const float* block = copy.plug->getSampleBlock();
        // The buffer is reused between snapshots, so an output without a block is zeroed;
        // otherwise it would repeat older samples.
        if (block)
            std::memcpy(data_.data() + copy.offset, block, bytes);
        else
            std::memset(data_.data() + copy.offset, 0, bytes);
    }
    capturedAt_.store(sampleClock, std::memory_order_release);
    // The release store pairs with the writer's acquire load, making the copied samples visible to
    // it before it sees state 1.
    state_.store(1, std::memory_order_release);
    state_.notify_one();
    return true;
}

// The returned pointer stays usable until reportTold, since setReport leaves the text alone while
// the flag is up.
const std::u16string* SnapshotCapture::pendingReport() const {
    return reportReady_.load(std::memory_order_acquire) ? &report_ : nullptr;
}

void SnapshotCapture::reportTold() {
    reportReady_.store(false, std::memory_order_release);
}

std::u16string SnapshotCapture::lastRawFile() const {
    return written_.load(std::memory_order_acquire) > 0 ? lastRaw_ : std::u16string();
}

void SnapshotCapture::setReport(std::u16string text) {
    if (reportReady_.load(std::memory_order_acquire))
        return; // the earlier one has not been told yet
    report_ = std::move(text);
    reportReady_.store(true, std::memory_order_release);
}

// ---- The writer thread --------------------------------------------------------------------------

void SnapshotCapture::run() {
    for (;;) {
        int32_t state = state_.load(std::memory_order_acquire);
        // State 2 has to wait as well as 0, because the samples are still being copied. A wake-up
        // may find 2, so the state is tested again.
        while (state == 0 || state == 2) {
            state_.wait(state, std::memory_order_acquire);
            state = state_.load(std::memory_order_acquire);
        }
        if (state == 3)
            return;
        write();
        int32_t ready = 1;
        // Exchanged only if still 1: a stop request that arrived during the write must survive, or
        // the thread would go back to waiting and the destructor's join would never return.
        state_.compare_exchange_strong(ready, 0, std::memory_order_acq_rel);
    }
}

void SnapshotCapture::write() {
    const fs::path folder = pathOf(folder_);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        setReport(u"Snapshot: cannot create the folder " + folder_ + u": " + utf8ToWide(error.message()));
        return;
    }
    char stamp[64];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // The reentrant form fills a local structure, so other threads converting times do not disturb
    // it.
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "snapshot_%Y%m%d_%H%M%S.raw", &local);
    const fs::path raw = folder / stamp;
    fs::path index = raw;
    index.replace_extension(".names.txt");

    std::string problem = replaceFile(raw, reinterpret_cast<const char*>(data_.data()), data_.size());
    // The index is written only once the raw file is in place, and the first failure is the one
    // reported.
    if (problem.empty())
        problem = replaceFile(index, names_.data(), names_.size());
    if (!problem.empty()) {
        setReport(u"Snapshot: " + utf8ToWide(problem));
        return;
    }
    lastRaw_ = utf8ToWide(raw.string());
    written_.fetch_add(1, std::memory_order_acq_rel);
}
