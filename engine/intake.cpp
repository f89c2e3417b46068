// MIDI intake (audio thread): drops what the instrument does not use, applies the pitch-bend
// range controllers at once and queues everything else for its sample frame.
#include "plugin/velnor.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace {

// Enough for any ordinary block, so that intake seldom has to grow the queue.
constexpr size_t kInitialQueueCapacity = 1024;

// Growing the queue is the one allocation allowed on the audio thread. The render loop's order
// buffer grows with it here, so that rendering itself never allocates. When memory runs out the
// message is dropped: nothing may throw into the host.
void queueEvent(VELNOR& fx, const QueuedEvent& event) noexcept
{
    std::vector<QueuedEvent>& eventQueue = fx.eventQueue;
    std::vector<int32_t>& eventOrder = fx.eventOrder;
    try {
        if (eventQueue.size() == eventQueue.capacity()) {
            eventQueue.reserve(std::max(kInitialQueueCapacity, eventQueue.capacity() * 2));
        }
        if (eventOrder.capacity() < eventQueue.capacity() * 2)
            eventOrder.reserve(eventQueue.capacity() * 2);
    } catch (const std::bad_alloc&) {
        return;
    } catch (const std::length_error&) {
        return;
    }
    eventQueue.push_back(event);
}

} // namespace

int32_t VELNOR::processEvents(VstEvents* events)
{
    if (events == nullptr) return 1;
    for (int32_t i = 0; i < events->numEvents; ++i) {
        const VstEvent* e = events->events[i];
        if (e == nullptr || e->type != kVstMidiType) continue;
        const VstMidiEvent* midi = reinterpret_cast<const VstMidiEvent*>(e);
        const int32_t status = static_cast<unsigned char>(midi->midiData[0]);
        const int32_t raw1 = static_cast<unsigned char>(midi->midiData[1]);
        const int32_t d1 = raw1 & 0x7F;
        const int32_t d2 = static_cast<unsigned char>(midi->midiData[2]) & 0x7F;
        const int32_t channel = status & 0x0F;

        QueuedEvent q{};
        q.frame = midi->deltaFrames;
        q.channel = channel;
        switch (status & 0xF0) {
        case 0x80:
            q.kind = QueuedEvent::kNote;
            q.key = d1;
            q.velocity = 0;
            queueEvent(*this, q);
            break;
        case 0x90:
            q.kind = QueuedEvent::kNote;
            q.key = d1;
            q.velocity = d2;
            queueEvent(*this, q);
            break;
        case 0xC0:
            q.kind = QueuedEvent::kProgramChange;
            q.program = d1;
            queueEvent(*this, q);
            break;
        case 0xE0: {
            const int32_t value = d2 * 128 + d1 - 8192;
            const float scaled = static_cast<float>(value) * bendRange[channel];
            q.kind = QueuedEvent::kPitchBend;
            q.bend = scaled * 0.0001220703125f; // 2^-13
            queueEvent(*this, q);
            break;
        }
        case 0xB0:
            // Every matching test acts; they compare the unmasked byte, so a malformed data
            // byte of 0x80 or more matches none.
            if (raw1 == 100) rpnLsb = d2;
            if (raw1 == 101) rpnMsb = d2;
            if (raw1 == 6 && rpnLsb == 0 && rpnMsb == 0)
                bendRange[channel] = static_cast<float>(d2) * 0.5f;
            if (raw1 == 15 || raw1 == 20 || raw1 == 21 || raw1 == 22) {
                q.kind = QueuedEvent::kLogController;
                q.controller = d1;
                queueEvent(*this, q);
            }
            if (raw1 >= 123 && raw1 <= 127) {
                q.kind = QueuedEvent::kNote;
                q.key = -1;
                q.velocity = 0;
                queueEvent(*this, q);
            }
            break;
        default:
            break; // aftertouch, channel pressure, system messages
        }
    }
    return 1;
}
