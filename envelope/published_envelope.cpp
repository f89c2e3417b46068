#include "envelope/published_envelope.h"

#include <thread>

void EnvelopeReaders::waitForGracePeriod() const noexcept
{
    std::atomic_thread_fence(std::memory_order_seq_cst); // the flips before, the count after
    const uint32_t seen = count_.load(std::memory_order_acquire);
    if ((seen & 1u) == 0) return; // no read in progress
    while (count_.load(std::memory_order_acquire) == seen) std::this_thread::yield();
}
