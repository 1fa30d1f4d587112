// Snapshot capture, a diagnostic facility: when a side-car XML file beside the plug-in file
// (its extension replaced by "xml") names a sample time in its root's "SnapshotTimestamp",
// one DSP block of every audio output of every unit generator, with the graph's connections,
// is recorded into "snapshot_<local time %Y%m%d_%H%M%S>.raw" and a ".names.txt" index in
// <documents>/cancellation/<plug-in file name without extension>/.
//
// Threads: the side-car file is read and the record layout prepared (buffers allocated, the
// writer thread started) off the audio thread, when the master is made and opened. At the
// snapshot the audio thread only copies the plug buffers into the buffer allocated before and
// hands it to the writer thread with an atomic; the writer makes the folder and the files
// (each written to a temporary file and renamed into place). File-system errors never reach
// the audio thread as exceptions: they become a report text that the master posts to the
// controller as an "mbox" message.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

class AudioMasterBase;
class UPlug;

// The side-car file's verdict.
struct SnapshotSideCar {
    int64_t timeStamp = -1; // -1: snapshots off
    std::u16string problem; // why the file could not be used; empty when it could
};

// The side-car path of a plug-in file (its extension replaced by "xml"; empty for an empty
// path).
std::u16string snapshotSideCarPath(const std::u16string& pluginFilePath);
// Reads a side-car file: no file leaves snapshots off; a file whose root has
// "SnapshotTimestamp" (an int64) switches them on at that time. Never throws.
SnapshotSideCar readSnapshotSideCar(const std::u16string& path);

class SnapshotCapture {
public:
    SnapshotCapture() = default;
    ~SnapshotCapture(); // stops and joins the writer
    SnapshotCapture(const SnapshotCapture&) = delete;
    SnapshotCapture& operator=(const SnapshotCapture&) = delete;

    // Not for the audio thread: lays out the records of the master's active list (with the
    // inner lists of oversamplers), allocates the data area, and starts the writer, which
    // will write into folder (made when the snapshot is written).
    void prepare(AudioMasterBase& master, int32_t blockSize, std::u16string folder);

    // Audio thread: copies every recorded plug's block into the data area and hands it to the
    // writer. False (nothing done) when not prepared or while an earlier snapshot is still
    // being written. Allocates nothing, takes no lock, does no I/O.
    bool capture(int64_t sampleClock);

    // Audio thread: a problem of the writer's waiting to be told, or null; reportTold once it
    // has been (the writer leaves the text alone until then).
    const std::u16string* pendingReport() const;
    void reportTold();

    // What happened so far, for tests and tools (any thread).
    int64_t capturedAt() const { return capturedAt_.load(std::memory_order_acquire); }
    int32_t snapshotsWritten() const { return written_.load(std::memory_order_acquire); }
    // The raw file last written (empty before the first); read after snapshotsWritten rose.
    std::u16string lastRawFile() const;
    bool isPrepared() const { return prepared_; }

    // The records' layout, for tests: bytes of the raw file and the index text.
    std::size_t rawSize() const { return data_.size(); }

private:
    struct PlugCopy {
        UPlug* plug;
        std::size_t offset; // where its B floats go in data_
    };
    void addRecords(AudioMasterBase& master, std::string& names);
    void run();
    void write();
    void setReport(std::u16string text);

    int32_t blockSize_ = 0;
    std::u16string folder_;
    std::vector<uint8_t> data_; // the raw file, headers written at prepare
    std::string names_;         // the index text
    std::vector<PlugCopy> copies_;
    bool prepared_ = false;

    // 0 idle, 1 data ready for the writer, 2 writing, 3 stop.
    std::atomic<int32_t> state_{0};
    std::atomic<int64_t> capturedAt_{-1};
    std::atomic<int32_t> written_{0};
    std::atomic<bool> reportReady_{false};
    std::u16string report_;  // written by the writer before reportReady_, read after it
    std::u16string lastRaw_; // likewise, published by written_
    std::thread writer_;
};
