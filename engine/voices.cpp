// The voice pool (audio thread): applying due records and stepping the envelopes at each tick.
//
// Slots are found through voiceIndex (in-use and per-channel bitmaps) instead of scans of all
// 128: a slot is in the index exactly while its note is >= 0, and every search still takes slots
// in ascending order, so the choice of slot is the one the two linear passes would make.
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
    // First the lowest slot of this channel whose note is the key (a note >= 0 is in use), else
    // the lowest free slot.
    VoiceIndex& index = fx.voiceIndex;
    int32_t found = -1;
    const uint64_t(&ofChannel)[2] = index.ofChannel[channel];
    for (int32_t word = 0; word < 2 && found < 0; ++word) {
        for (uint64_t bits = ofChannel[word]; bits != 0; bits &= bits - 1) {
            const int32_t i = word * 64 + __builtin_ctzll(bits);
            if (fx.voices[i].note == key) {
                found = i;
                break;
            }
        }
    }
    if (found < 0) {
        const uint64_t freeSlots[2] = {~index.inUse[0], ~index.inUse[1]};
        found = lowestSlot(freeSlots);
        if (found < 0) return; // all slots busy: no voice is stolen
        index.take(found, channel);
    }
    Voice* slot = &fx.voices[found];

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
            forEachSlot(voiceIndex.inUse, [this](int32_t i) { voices[i].note = -1; });
            voiceIndex = VoiceIndex{}; // all notes off, every channel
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
    // A free slot's note is -1 already: only slots in use can change.
    forEachSlot(voiceIndex.ofChannel[channel], [&](int32_t i) {
        if (voices[i].key != key) return;
        voices[i].note = -1;
        voiceIndex.free(i, channel);
    });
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
    forEachSlot(voiceIndex.inUse, [&](int32_t i) {
        Voice& v = voices[i];
        const CompiledEnvelope& volume = v.volumeEnvelope->read();
        int32_t p = v.volumePos;
        if (p >= volume.length) {
            if (v.volume == 0 && volume.explicitLoop == 0) {
                v.note = -1; // ran out on a 0 without a loop: the voice ends
                voiceIndex.free(i, v.channel);
                return;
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
            if (v.note < 0) voiceIndex.free(i, v.channel); // "#" values are >= 0; kept exact
        } else {
            v.arpOffset = arp.steps[p];
        }

        const CompiledEnvelope& pitch = v.pitchEnvelope->read();
        v.pitchOffset = v.pitchOffset + static_cast<float>(pitch.steps[advance(pitch, v.pitchPos)]);
    });
    bank.readers.leave();
}
