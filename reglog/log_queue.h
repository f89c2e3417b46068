// The register log's hand-over from the audio thread to the log's writer: fixed-size entries in a
// bounded single-producer/single-consumer ring held inside the effect record. Neither side waits,
// allocates or calls the system; a full ring is the producer's to handle.
//
// One thread at a time is the producer and one the consumer; plugin/log_capture.cpp says which and
// how the roles pass. The producer publishes an entry by a release store of its index, the
// consumer frees a slot by a release store of its own, so each side reads the other's slots only
// after the index that hands them over.
#pragma once

#include <atomic>
#include <cstdint>

enum class LogEntryKind : uint8_t { record = 1, marker, nextFile, stop };

struct LogEntry {
    LogEntryKind kind = LogEntryKind::stop;
    uint8_t duration = 0;      // record: 1..254; stop: 1 when the ring ran full
    uint8_t pattern = 0;       // record
    uint8_t expandedRange = 0; // record: the period's width; nextFile: the header's range text
    int32_t value = 0;         // record: the period; nextFile: the file's index
};

constexpr uint32_t kLogQueueCapacity = 65536; // entries; a power of two

class LogQueue {
public:
    // Producer: false when fewer than 1 + `reserve` slots are free.
    bool push(const LogEntry& entry, uint32_t reserve = 0)
    {
        const uint32_t tail = tail_.load(std::memory_order_relaxed);
        const uint32_t head = head_.load(std::memory_order_acquire);
        if (tail - head + 1 + reserve > kLogQueueCapacity) return false;
        slots_[tail & (kLogQueueCapacity - 1)] = entry;
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    // Consumer: the oldest entry, or null when none is waiting; pop() once it has been handled.
    const LogEntry* front() const
    {
        const uint32_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) return nullptr;
        return &slots_[head & (kLogQueueCapacity - 1)];
    }
    void pop()
    {
        head_.store(head_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }

    // Entries pushed and handled so far, counted modulo 2^32.
    uint32_t pushed() const { return tail_.load(std::memory_order_acquire); }
    uint32_t handled() const { return head_.load(std::memory_order_acquire); }

    // Only while neither side can touch the ring.
    void reset()
    {
        head_.store(0);
        tail_.store(0);
    }

private:
    std::atomic<uint32_t> head_{0};
    std::atomic<uint32_t> tail_{0};
    LogEntry slots_[kLogQueueCapacity]{};
};
