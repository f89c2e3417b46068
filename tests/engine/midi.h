// Helpers for engine tests: MIDI lists as the host hands them over, program setup and
// rendering into both outputs.
#pragma once

#include "plugin/velnor.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// A VstEvents list built from short MIDI messages.
class MidiList {
public:
    MidiList& add(int32_t frame, int status, int d1 = 0, int d2 = 0)
    {
        VstMidiEvent e{};
        e.type = kVstMidiType;
        e.byteSize = sizeof(VstMidiEvent);
        e.deltaFrames = frame;
        e.midiData[0] = static_cast<char>(status);
        e.midiData[1] = static_cast<char>(d1);
        e.midiData[2] = static_cast<char>(d2);
        events_.push_back(e);
        return *this;
    }
    MidiList& noteOn(int32_t frame, int channel, int key, int velocity = 100)
    {
        return add(frame, 0x90 | channel, key, velocity);
    }
    MidiList& noteOff(int32_t frame, int channel, int key)
    {
        return add(frame, 0x80 | channel, key);
    }
    MidiList& program(int32_t frame, int channel, int number)
    {
        return add(frame, 0xC0 | channel, number);
    }
    MidiList& controller(int32_t frame, int channel, int number, int value)
    {
        return add(frame, 0xB0 | channel, number, value);
    }
    // A non-MIDI event (e.g. system exclusive) that intake must skip.
    MidiList& other(int32_t type)
    {
        VstMidiEvent e{};
        e.type = type;
        e.byteSize = sizeof(VstMidiEvent);
        e.midiData[0] = static_cast<char>(0x90);
        e.midiData[1] = 60;
        e.midiData[2] = 100;
        events_.push_back(e);
        return *this;
    }

    VstEvents* get()
    {
        const size_t n = events_.size();
        storage_.assign(offsetof(VstEvents, events) + sizeof(VstEvent*) * (n < 2 ? 2 : n), 0);
        VstEvents* list = reinterpret_cast<VstEvents*>(storage_.data());
        list->numEvents = static_cast<int32_t>(n);
        for (size_t i = 0; i < n; ++i) list->events[i] = reinterpret_cast<VstEvent*>(&events_[i]);
        return list;
    }

private:
    std::vector<VstMidiEvent> events_;
    std::vector<unsigned char> storage_;
};

inline void send(VELNOR& fx, MidiList& list)
{
    EXPECT_EQ(fx.processEvents(list.get()), 1);
}

// Renders one block and answers the left channel; the right one must be identical.
inline std::vector<float> render(VELNOR& fx, int32_t frames)
{
    const size_t n = frames > 0 ? size_t(frames) : 0;
    std::vector<float> left(n + 1, -99.0f), right(n + 1, -99.0f); // poison shows gaps
    float* outs[2] = {left.data(), right.data()};
    fx.processReplacing(nullptr, outs, frames);
    EXPECT_EQ(left[n], -99.0f) << "wrote past the block";
    EXPECT_EQ(std::memcmp(left.data(), right.data(), sizeof(float) * n), 0) << "outputs differ";
    left.resize(n);
    return left;
}

// Gives program p the four texts and recompiles the bank; every text must compile.
inline void setProgramTexts(VELNOR& fx, int p, const char* volume, const char* arp,
                            const char* pitch, const char* wave)
{
    const char* texts[4] = {volume, arp, pitch, wave};
    for (int k = 0; k < kNumEnvelopeKinds; ++k) {
        char* buffer = fx.bank.text(p, k);
        std::memset(buffer, 0, kEnvelopeTextSize);
        std::strncpy(buffer, texts[k], kEnvelopeTextSize - 1);
    }
    fx.compileAllPrograms();
    for (int k = 0; k < kNumEnvelopeKinds; ++k)
        EXPECT_FALSE(fx.bank.envelopeError(p, k)) << "program " << p << " text " << texts[k];
}

// One tick at every sample (R / tickRate = 1 exactly), so that render(fx, n) runs n ticks.
inline void tickEverySample(VELNOR& fx)
{
    fx.tickRate.store(44100.0f);
}

inline int usedVoices(const VELNOR& fx)
{
    int n = 0;
    for (const Voice& v : fx.voices) n += v.note >= 0 ? 1 : 0;
    return n;
}
