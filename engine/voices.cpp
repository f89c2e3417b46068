// The voice pool (audio thread): applying due records and stepping the envelopes at each tick.
//
// Envelopes are read through their published copies: stepVoices brackets all its reads with
// the bank's reader section and takes each envelope's copy once per tick, so length, loop
// point, flags and step all come from one complete version.
#include "plugin/velnor.h"

namespace {

// Keeps an envelope index inside the bank even if a program number were ever out of range.
int32_t wrapProgram(int32_t program)
{
    return ((program % kNumPrograms) + kNumPrograms) % kNumPrograms;
}

void noteOn(VELNOR& fx, int32_t channel, int32_t key)
{
    Voice* slot = nullptr;
    for (Voice& v : fx.voices) {
        if (v.channel == channel && v.note == key) {
            slot = &v;
            break;
        }
    }
    if (slot == nullptr) {
        for (Voice& v : fx.voices) {
            if (v.note < 0) {
                slot = &v;
                break;
            }
        }
    }
    if (slot == nullptr) return; // all slots busy: no voice is stolen

    int32_t program = fx.bank.channelProgram[channel].load(std::memory_order_relaxed);
    int32_t note = key;
    if (fx.multiMode[channel].load(std::memory_order_relaxed) != 0) {
        program = program + key - 60;
        note = 60;
    }
    program = wrapProgram(program);

    const PublishedEnvelope* envelopes = fx.bank.envelopes[program];
    slot->channel = channel;
    slot->note = note;
    slot->key = key;
    slot->volumeEnvelope = &envelopes[kVolume];
    slot->arpEnvelope = &envelopes[kArp];
    slot->pitchEnvelope = &envelopes[kPitch];
    slot->waveEnvelope = &envelopes[kWave];
    slot->volumePos = 0;
    slot->arpPos = 0;
    slot->pitchPos = 0;
    slot->wavePos = 0;
    slot->arpOffset = 0;
    slot->volume = 0;
    slot->wave = 0;
    slot->pitchOffset = 0.0f;
}

} // namespace

void VELNOR::applyEvent(const QueuedEvent& event)
{
    // Intake only queues channels 0..15; anything else would index past the channel arrays.
    if (event.channel < 0 || event.channel >= kNumChannels) return;
    switch (event.kind) {
    case QueuedEvent::kNote:
        if (event.velocity != 0) {
            if (event.key >= 0) noteOn(*this, event.channel, event.key);
        } else if (event.key >= 0) {
            releaseNote(event.channel, event.key);
        } else {
            for (Voice& v : voices) v.note = -1; // all notes off, every channel
        }
        break;
    case QueuedEvent::kPitchBend:
        channelBend[event.channel] = event.bend;
        break;
    case QueuedEvent::kProgramChange: {
        std::atomic<int32_t>& current = bank.channelProgram[event.channel];
        const int32_t program = wrapProgram(event.program);
        if (current.load() != program) {
            current.store(program);
            refreshPending.store(1);
        }
        break;
    }
    case QueuedEvent::kLogController:
        logController(event.controller);
        break;
    default:
        break;
    }
}

void VELNOR::releaseNote(int32_t channel, int32_t key)
{
    for (Voice& v : voices)
        if (v.channel == channel && v.key == key) v.note = -1;
}

void VELNOR::stepVoices()
{
    // Wave, Arp and Pitch always go on at their loop index.
    auto advance = [this](const CompiledEnvelope& e, int32_t& pos) {
        const int32_t at = pos >= e.length ? e.loopIndex : pos;
        if (envelopeStepHook) envelopeStepHook(e, at);
        pos = at + 1;
        return at;
    };

    bank.readers.enter();
    for (Voice& v : voices) {
        if (v.note < 0) continue;

        const CompiledEnvelope& volume = v.volumeEnvelope->read();
        int32_t p = v.volumePos;
        if (p >= volume.length) {
            if (v.volume == 0 && volume.explicitLoop == 0) {
                v.note = -1; // ran out on a 0 without a loop: the voice ends
                continue;
            }
            p = volume.loopIndex;
        }
        if (envelopeStepHook) envelopeStepHook(volume, p);
        v.volume = volume.steps[p];
        v.volumePos = p + 1;

        const CompiledEnvelope& wave = v.waveEnvelope->read();
        v.wave = wave.steps[advance(wave, v.wavePos)] & 0x0F;

        const CompiledEnvelope& arp = v.arpEnvelope->read();
        p = advance(arp, v.arpPos);
        if (arp.absoluteFlags[p] != 0) {
            v.note = arp.steps[p];
            v.arpOffset = 0;
        } else {
            v.arpOffset = arp.steps[p];
        }

        const CompiledEnvelope& pitch = v.pitchEnvelope->read();
        v.pitchOffset = v.pitchOffset + static_cast<float>(pitch.steps[advance(pitch, v.pitchPos)]);
    }
    bank.readers.leave();
}
