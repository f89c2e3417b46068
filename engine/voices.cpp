// The voice pool (audio thread): applying due records and stepping the envelopes at each tick.
//
// Slots are found through voiceIndex (in-use and per-channel bitmaps) instead of scans of all
// 128: a slot is in the index exactly while its note is >= 0, and every search still takes slots
// in ascending order, so the choice of slot is the one the two linear passes would make. The
// straightforward loop (useReferenceRenderLoop) takes the literal scans instead, keeping the
// index up to date, so the render tests compare the two.
//
// Envelopes are read through their published copies: stepVoices brackets all its reads with
// the bank's reader section and takes each envelope's copy once per tick, so length, loop
// point (both from the bounds kept beside the index for that copy), flags and step all come
// from one complete version.
#include "plugin/velnor.h"

namespace {

// Keeps an envelope index inside the bank even if a program number were ever out of range.
int32_t wrapProgram(int32_t program)
{
    return ((program % kNumPrograms) + kNumPrograms) % kNumPrograms;
}

// The slot a note on takes: first the lowest slot of this channel whose note is the key, else
// the lowest free slot; -1 when all are busy.
int32_t findSlotReference(const VELNOR& fx, int32_t channel, int32_t key)
{
    for (int32_t i = 0; i < kNumVoices; ++i)
        if (fx.voices[i].channel == channel && fx.voices[i].note == key) return i;
    for (int32_t i = 0; i < kNumVoices; ++i)
        if (fx.voices[i].note < 0) return i;
    return -1;
}

// The same through the index: a note equal to the key (>= 0) means the slot is in use. A key
// no slot of the channel holds as its note (the usual case) goes to the free slots at once.
int32_t findSlot(const VELNOR& fx, int32_t channel, int32_t key)
{
    const VoiceIndex& index = fx.voiceIndex;
    const uint64_t freeSlots[2] = {~index.inUse[0], ~index.inUse[1]};
    if (VoiceIndex::counted(key) && index.noteCount[channel][key] == 0)
        return lowestSlot(freeSlots);
    const uint64_t(&ofChannel)[2] = index.ofChannel[channel];
    for (int32_t word = 0; word < 2; ++word) {
        for (uint64_t bits = ofChannel[word]; bits != 0; bits &= bits - 1) {
            const int32_t i = word * 64 + __builtin_ctzll(bits);
            if (fx.voices[i].note == key) return i;
        }
    }
    return lowestSlot(freeSlots);
}

void noteOn(VELNOR& fx, int32_t channel, int32_t key)
{
    const int32_t found = fx.useReferenceRenderLoop ? findSlotReference(fx, channel, key)
                                                    : findSlot(fx, channel, key);
    if (found < 0) return; // all slots busy: no voice is stolen
    Voice* slot = &fx.voices[found];

    // Multi mode (program + key - 60, note 60) by a mask, not a branch: it is set per channel,
    // and the channels of consecutive notes vary.
    const int32_t multi =
        -static_cast<int32_t>(fx.multiMode[channel].load(std::memory_order_relaxed) != 0);
    const int32_t chosen = fx.bank.channelProgram[channel].load(std::memory_order_relaxed);
    const int32_t program = wrapProgram(chosen + ((key - 60) & multi));
    const int32_t note = (60 & multi) | (key & ~multi);

    if (slot->note < 0)
        fx.voiceIndex.take(found, channel, note, key);
    else
        fx.voiceIndex.retag(channel, slot->note, slot->key, note, key);

    slot->channel = channel;
    slot->note = note;
    slot->key = key;
    slot->envelopes = fx.bank.envelopes[program];
    slot->volumePos = 0;
    slot->arpPos = 0;
    slot->pitchPos = 0;
    slot->wavePos = 0;
    slot->arpOffset = 0;
    slot->volume = 0;
    slot->wave = 0;
    slot->pitchOffset = 0.0f;
}

void freeSlot(VELNOR& fx, int32_t i)
{
    Voice& v = fx.voices[i];
    if (v.note >= 0) fx.voiceIndex.free(i, v.channel, v.note, v.key);
    v.note = -1;
}

template <class F> void forEachVoiceInUse(VELNOR& fx, F&& f)
{
    forEachVoiceInUse(fx.voices, fx.voiceIndex, fx.useReferenceRenderLoop, f);
}

// One envelope step of the Wave, Arp or Pitch envelope: always on at the loop index.
template <bool Hooked>
int32_t advance(const VELNOR& fx, const PublishedEnvelope::Reading& r, int32_t& pos)
{
    const int32_t at = pos >= r.length() ? r.loopIndex() : pos;
    if (Hooked) fx.envelopeStepHook(r.copy(), at);
    pos = at + 1;
    return at;
}

// Starts loading the line with the index and bounds of each of a voice's envelopes, for the
// next voice in the walk while this one steps: a step's loads depend one on the other (the
// index, then the bounds, then the step), and a note is often the first in a while on its
// program, so those lines are no longer in the first-level cache. Only a hint: which copy a
// step reads is still decided by its own load of the index.
[[gnu::always_inline]] inline void prefetchIndexLines(const Voice& v)
{
    __builtin_prefetch(&v.volumeEnvelope()->current);
    __builtin_prefetch(&v.waveEnvelope()->current);
    __builtin_prefetch(&v.arpEnvelope()->current);
    __builtin_prefetch(&v.pitchEnvelope()->current);
}

// Inlined into the walk over the slots: a call per voice shows in the 128-voice worst case.
// Lengths and loop points come from the bounds beside each envelope's index (the same copy's).
template <bool Hooked> [[gnu::always_inline]] inline void stepVoice(VELNOR& fx, int32_t i)
{
    Voice& v = fx.voices[i];
    // The row in a register: read through v after each index load (an acquire), it would be
    // loaded again for every envelope.
    const PublishedEnvelope* const envelopes = v.envelopes;
    const PublishedEnvelope::Reading volume = envelopes[kVolume].readWithBounds();
    int32_t p = v.volumePos;
    if (p >= volume.length()) {
        if (v.volume == 0 && volume.explicitLoop() == 0) {
            freeSlot(fx, i); // ran out on a 0 without a loop: the voice ends
            return;
        }
        p = volume.loopIndex();
    }
    if (Hooked) fx.envelopeStepHook(volume.copy(), p);
    v.volume = volume.copy().steps[p];
    v.volumePos = p + 1;

    const PublishedEnvelope::Reading wave = envelopes[kWave].readWithBounds();
    v.wave = wave.copy().steps[advance<Hooked>(fx, wave, v.wavePos)] & 0x0F;

    const PublishedEnvelope::Reading arp = envelopes[kArp].readWithBounds();
    p = advance<Hooked>(fx, arp, v.arpPos);
    const CompiledEnvelope& arpCopy = arp.copy();
    if (arpCopy.absoluteFlags[p] != 0) {
        const int32_t to = arpCopy.steps[p];
        if (to < 0)
            freeSlot(fx, i); // "#" values are >= 0; kept exact all the same
        else
            fx.voiceIndex.moveNote(v.channel, v.note, to);
        v.note = to;
        v.arpOffset = 0;
    } else {
        v.arpOffset = arpCopy.steps[p];
    }

    const PublishedEnvelope::Reading pitch = envelopes[kPitch].readWithBounds();
    v.pitchOffset = v.pitchOffset +
                    static_cast<float>(pitch.copy().steps[advance<Hooked>(fx, pitch, v.pitchPos)]);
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
            // All notes off, every channel. A free slot's note is -1 already.
            // The shipped loop walks the index's bits whatever their number: the walk over all
            // slots branches on each slot's note, which mispredicts where the busy ones lie.
            const auto end = [this](int32_t i) {
                Voice& v = voices[i];
                voiceIndex.uncount(v.channel, v.note, v.key);
                v.note = -1;
            };
            if (useReferenceRenderLoop)
                forEachVoiceInUse(*this, end);
            else
                forEachSlot(voiceIndex.inUse, end);
            voiceIndex.clear();
        }
        break;
    case QueuedEvent::kPitchBend:
        channelBend[event.channel] = event.bend;
        break;
    case QueuedEvent::kProgramChange: {
        ChannelPrograms::Slot& current = bank.channelProgram[event.channel];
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
    if (useReferenceRenderLoop) {
        for (int32_t i = 0; i < kNumVoices; ++i)
            if (voices[i].channel == channel && voices[i].key == key) freeSlot(*this, i);
        return;
    }
    // A free slot's note is -1 already: only slots in use can change, and none can when no slot
    // of the channel holds the key (the usual case).
    if (VoiceIndex::counted(key) && voiceIndex.keyCount[channel][key] == 0) return;
    forEachSlot(voiceIndex.ofChannel[channel], [&](int32_t i) {
        if (voices[i].key == key) freeSlot(*this, i);
    });
}

namespace {

// The voice a tick plays, chosen as the voices are stepped: a step changes only its own slot, so
// the slots still in use after it, taken in ascending order, are those a search after all the
// steps would visit, and no second walk over them is needed.
struct Loudest {
    int32_t volume = -1;
    const Voice* voice = nullptr;

    void consider(const Voice& v)
    {
        if (v.note >= 0 && v.volume != 0 && v.wave != 0 && v.volume >= volume) {
            volume = v.volume;
            voice = &v;
        }
    }
};

// forEachVoiceInUse written out, so that the step is inlined into the walk: a call per voice
// shows in the 128-voice worst case.
template <bool Hooked> const Voice* stepAll(VELNOR& fx)
{
    if (fx.useReferenceRenderLoop) {
        // The straightforward loop searches for the voice after all the steps (runTick).
        for (int32_t i = 0; i < kNumVoices; ++i)
            if (fx.voices[i].note >= 0) stepVoice<Hooked>(fx, i);
        return nullptr;
    }
    Loudest loudest;
    if (fx.voiceIndex.dense()) {
        for (int32_t i = 0; i < kNumVoices; ++i) {
            if (fx.voices[i].note < 0) continue;
            stepVoice<Hooked>(fx, i);
            loudest.consider(fx.voices[i]);
        }
        return loudest.voice;
    }
    for (int32_t word = 0; word < 2; ++word) {
        for (uint64_t bits = fx.voiceIndex.inUse[word]; bits != 0; bits &= bits - 1) {
            const int32_t i = word * 64 + __builtin_ctzll(bits);
            const uint64_t later = bits & (bits - 1);
            if (later != 0) prefetchIndexLines(fx.voices[word * 64 + __builtin_ctzll(later)]);
            stepVoice<Hooked>(fx, i);
            loudest.consider(fx.voices[i]);
        }
    }
    return loudest.voice;
}

} // namespace

const Voice* VELNOR::stepVoices()
{
    bank.readers.enter();
    const Voice* loudest = envelopeStepHook ? stepAll<true>(*this) : stepAll<false>(*this);
    bank.readers.leave();
    return loudest;
}
