// A host callback for tests: answers like a 2.4 host and counts what the plug-in asks.
#pragma once

#include "plugin/velnor.h"

#include <atomic>
#include <memory>

struct FakeHost {
    std::atomic<int> updateDisplayCalls{0};
    std::atomic<int> wantMidiCalls{0};
    std::atomic<intptr_t> sampleRate{44100}; // answer to audioMasterGetSampleRate (0: unknown)
    intptr_t version = 2400;
    // Called from inside updateDisplay, for hosts that re-read the program there.
    void (*onUpdateDisplay)(AEffect*) = nullptr;

    static FakeHost*& current()
    {
        static FakeHost* host = nullptr;
        return host;
    }

    static intptr_t VSTCALLBACK callback(AEffect* effect, int32_t opcode, int32_t, intptr_t, void*,
                                         float)
    {
        FakeHost* h = current();
        if (!h) return opcode == audioMasterVersion ? 2400 : 0;
        switch (opcode) {
        case audioMasterVersion:
            return h->version;
        case audioMasterGetSampleRate:
            return h->sampleRate.load();
        case audioMasterWantMidi:
            ++h->wantMidiCalls;
            return 1;
        case audioMasterUpdateDisplay:
            ++h->updateDisplayCalls;
            if (h->onUpdateDisplay && effect) h->onUpdateDisplay(effect);
            return 0;
        default:
            return 0;
        }
    }
};

// One effect per test with its own fake host installed; the host outlives the effect. The effect
// has no editor unless the test makes it with createInstrument (instrument/instrument.h).
struct EffectFixture {
    using Create = VELNOR* (*)(audioMasterCallback);
    FakeHost host;
    std::unique_ptr<VELNOR> effect;

    explicit EffectFixture(Create create = nullptr)
    {
        FakeHost::current() = &host;
        if (create != nullptr) {
            effect.reset(create(&FakeHost::callback));
        } else {
            effect = std::make_unique<VELNOR>(&FakeHost::callback);
        }
    }
    ~EffectFixture()
    {
        effect.reset();
        FakeHost::current() = nullptr;
    }
    VELNOR& fx() { return *effect; }
};
