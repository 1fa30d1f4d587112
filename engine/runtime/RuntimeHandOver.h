// Small fixed-size hand-over structures of the engine runtime: a single-producer
// single-consumer ring of pointers (the audio thread returns what it has finished with, and a
// host thread frees it), and the memory of the host's parameter values, which the audio
// thread keeps so that a newly started engine receives them again.
//
// Threads: as each class says. Neither allocates after construction.
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

// Pointers handed from one producer thread to one consumer thread; a full ring refuses.
template <typename T, size_t Capacity> class PointerHandOverRing {
    static_assert(Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "capacity must be a power of two");

public:
    // Producer side.
    bool hasRoom() const {
        return head_.load(std::memory_order_relaxed) - tail_.load(std::memory_order_acquire) < Capacity;
    }
    bool push(T* item) {
        const size_t head = head_.load(std::memory_order_relaxed);
        if (head - tail_.load(std::memory_order_acquire) >= Capacity)
            return false;
        slots_[head & (Capacity - 1)] = item;
        head_.store(head + 1, std::memory_order_release);
        return true;
    }
    // Consumer side: the oldest pointer, or null when the ring is empty.
    T* pop() {
        const size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail == head_.load(std::memory_order_acquire))
            return nullptr;
        T* item = slots_[tail & (Capacity - 1)];
        tail_.store(tail + 1, std::memory_order_release);
        return item;
    }

private:
    std::array<T*, Capacity> slots_{};
    alignas(64) std::atomic<size_t> head_{0};
    alignas(64) std::atomic<size_t> tail_{0};
};

// The last value the host sent for each parameter handle, in an open-addressed table sized
// at construction. Audio thread only after construction. A handle that finds the table full
// is not remembered (it is still delivered as it arrives).
class HostParameterMemory {
public:
    struct Entry {
        int32_t handle = 0;
        int32_t field = 0;
        float normalised = 0.0f;
        bool used = false;
        bool marked = false; // arrived while a preset waited for the engine
    };

    explicit HostParameterMemory(size_t capacity = 1024) : entries_(roundUp(capacity)) {}

    // Audio thread. A marked value is one to send again by forEachMarked.
    void remember(int32_t handle, float normalised, int32_t field, bool mark = false) {
        const size_t mask = entries_.size() - 1;
        size_t i = hashOf(handle) & mask;
        for (size_t probes = 0; probes < entries_.size(); ++probes, i = (i + 1) & mask) {
            Entry& e = entries_[i];
            if (!e.used) {
                e = Entry{handle, field, normalised, true, mark};
                ++count_;
                marked_ += mark ? 1 : 0;
                return;
            }
            if (e.handle == handle) {
                e.normalised = normalised;
                e.field = field;
                if (mark && !e.marked) {
                    e.marked = true;
                    ++marked_;
                }
                return;
            }
        }
    }
    // Audio thread: f(handle, normalised, field) for every marked value, clearing the marks.
    template <typename F> void forEachMarked(F&& f) {
        if (marked_ == 0)
            return;
        for (Entry& e : entries_)
            if (e.used && e.marked) {
                e.marked = false;
                f(e.handle, e.normalised, e.field);
            }
        marked_ = 0;
    }
    // Audio thread: f(handle, normalised, field) for every remembered value.
    template <typename F> void forEach(F&& f) const {
        if (count_ == 0)
            return;
        for (const Entry& e : entries_)
            if (e.used)
                f(e.handle, e.normalised, e.field);
    }
    size_t size() const { return count_; }

private:
    static size_t roundUp(size_t n) {
        size_t size = 16;
        while (size < n)
            size <<= 1;
        return size;
    }
    static size_t hashOf(int32_t handle) {
        return static_cast<size_t>(static_cast<uint32_t>(handle) * 2654435761u);
    }

    std::vector<Entry> entries_;
    size_t count_ = 0;
    size_t marked_ = 0;
};
