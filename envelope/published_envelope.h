// How a recompiled envelope reaches the audio thread whole.
//
// Each envelope has two inline copies and the index of the published one. The compiling thread
// writes only the unpublished copy, then flips the index with release order. The audio thread
// brackets every read with EnvelopeReaders::enter/leave (an odd count means "inside") and takes
// the index once per envelope and tick, so everything it reads in that tick comes from one
// complete copy. Before a writer may reuse the copy it just unpublished, it waits until the
// audio thread is not inside a read that could have started before the flip (a grace period).
// The audio thread never waits and nothing is allocated to hand an envelope over.
#pragma once

#include "envelope/compiled_envelope.h"

#include <atomic>
#include <cstdint>

struct PublishedEnvelope {
    CompiledEnvelope copies[2];
    // The index and both copies' bounds (length, loop index, explicit-loop flag), 20 bytes
    // together after the copies. A voice step reads the index, then its copy's length, then
    // the step: with the bounds beside the index the second load mostly hits the line the first
    // brought in, instead of waiting for a line of its own 10 KB away. Entry i of each array
    // belongs to copy i: publish() fills it while copy i is still unpublished, so it follows the
    // copy's protocol. (At the record's start, 64-byte aligned, the same fields made the
    // 128-voice worst case some 4 % slower.)
    std::atomic<uint8_t> current{0};
    std::atomic<uint8_t> error{1}; // the published copy's error flag, for the editor's labels
    uint8_t explicitLoop[2]{};
    int32_t length[2]{};
    int32_t loopIndex[2]{};

    // One copy and its bounds, taken with one load of the index.
    struct Reading {
        const PublishedEnvelope* envelope;
        uint32_t index;

        int32_t length() const { return envelope->length[index]; }
        int32_t loopIndex() const { return envelope->loopIndex[index]; }
        uint8_t explicitLoop() const { return envelope->explicitLoop[index]; }
        const CompiledEnvelope& copy() const { return envelope->copies[index]; }
    };

    // Audio thread, inside EnvelopeReaders::enter/leave.
    const CompiledEnvelope& read() const { return copies[current.load(std::memory_order_acquire)]; }
    Reading readWithBounds() const { return {this, current.load(std::memory_order_acquire)}; }
    // Writer only: the copy that readers cannot see.
    CompiledEnvelope& spare() { return copies[current.load(std::memory_order_relaxed) ^ 1]; }
    void publish()
    {
        const uint8_t next = current.load(std::memory_order_relaxed) ^ 1;
        const CompiledEnvelope& e = copies[next];
        length[next] = e.length;
        loopIndex[next] = e.loopIndex;
        explicitLoop[next] = e.explicitLoop;
        error.store(e.error, std::memory_order_relaxed);
        current.store(next, std::memory_order_release);
    }
};

class EnvelopeReaders {
public:
    // Audio thread: around every stretch of envelope reads.
    void enter() noexcept
    {
        count_.fetch_add(1, std::memory_order_seq_cst);
        std::atomic_thread_fence(std::memory_order_seq_cst); // pairs with the writer's fence
    }
    void leave() noexcept { count_.fetch_add(1, std::memory_order_release); }

    // Writer thread, after publishing: returns once no read that began before now is running.
    void waitForGracePeriod() const noexcept;

private:
    std::atomic<uint32_t> count_{0};
};
