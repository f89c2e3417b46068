// Host requests from several threads at once, as hosts make them: the audio thread renders while
// others save and load the state, ask for and set program names and change the sample rate (with
// and without suspending first). Every name answered must be whole and from one moment; under
// ThreadSanitizer the run must also be free of data races.
#include "plugin/factory_presets.h"
#include "tests/fake_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kChunkRounds = 1500; // the other threads run until these loads and saves are done

struct HostThreads : ::testing::Test {
    EffectFixture fixture;
    AEffect* e = fixture.fx().getAeffect();

    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f)
    {
        return e->dispatcher(e, opcode, index, value, ptr, opt);
    }

    // The state with programs 0 and 1 both named `name`.
    std::vector<unsigned char> stateNamed(const std::string& name)
    {
        std::vector<char> text(name.begin(), name.end());
        text.push_back(0);
        for (intptr_t program : {0, 1}) {
            dispatch(effSetProgram, 0, program);
            dispatch(effSetProgramName, 0, 0, text.data());
        }
        dispatch(effSetProgram, 0, 0);
        void* data = nullptr;
        const intptr_t size = dispatch(effGetChunk, 0, 0, &data);
        const auto* bytes = static_cast<const unsigned char*>(data);
        return std::vector<unsigned char>(bytes, bytes + size);
    }
};

TEST_F(HostThreads, AnswersStayWholeWhileEveryRequestRunsAtOnce)
{
    const std::string shortName = "abc", longName(31, 'Z');
    const std::string hostShort = "Host name", hostLong(31, 'H');
    const std::vector<unsigned char> stateA = stateNamed(shortName);
    const std::vector<unsigned char> stateB = stateNamed(longName);
    // Programs 0 and 1 may hold any of these at any moment; a host sees 23 characters at most.
    const std::set<std::string> whole = {shortName, longName.substr(0, 23), hostShort,
                                         hostLong.substr(0, 23)};

    dispatch(effOpen);
    dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
    dispatch(effSetBlockSize, 0, 256);
    dispatch(effMainsChanged, 0, 1);

    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::atomic<int> chunkRounds{0};
    std::string firstTorn;
    std::atomic<bool> tornNoted{false};
    auto check = [&](const char* buffer, const std::set<std::string>& allowed) {
        const char* end = buffer + kVstMaxProgNameLen;
        const char* terminator = std::find(buffer, end, '\0');
        if (terminator != end && allowed.count(std::string(buffer, terminator)) != 0) return;
        if (!tornNoted.exchange(true)) firstTorn.assign(buffer, terminator);
        ++torn;
    };

    std::thread audio([&] {
        std::vector<float> left(256), right(256);
        float* outputs[2] = {left.data(), right.data()};
        VstMidiEvent note{};
        note.type = kVstMidiType;
        note.byteSize = sizeof note;
        VstEvents list{};
        list.numEvents = 1;
        list.events[0] = reinterpret_cast<VstEvent*>(&note);
        for (int block = 0; !stop.load(); ++block) {
            note.midiData[0] = char(block % 2 ? 0x80 : 0x90);
            note.midiData[1] = char(48 + block % 24);
            note.midiData[2] = 100;
            e->dispatcher(e, effProcessEvents, 0, 0, &list, 0.0f);
            e->processReplacing(e, nullptr, outputs, 256);
        }
    });
    std::thread chunks([&] {
        for (int round = 0; round < kChunkRounds; ++round) {
            std::vector<unsigned char> given = round % 2 ? stateB : stateA;
            e->dispatcher(e, effSetChunk, 0, intptr_t(given.size()), given.data(), 0.0f);
            void* data = nullptr;
            const intptr_t size = e->dispatcher(e, effGetChunk, 0, 0, &data, 0.0f);
            if (size <= 0 || data == nullptr) ++torn;
            ++chunkRounds;
        }
    });
    std::thread rates([&] {
        for (int i = 0; !stop.load(); ++i) {
            const float rate = i % 2 ? 48000.0f : 44100.0f;
            if (i % 3 == 0) { // as a host should: suspended around the change
                e->dispatcher(e, effMainsChanged, 0, 0, nullptr, 0.0f);
                e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, rate);
                e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
            } else {
                e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, rate);
            }
            fixture.host.sampleRate.store(i % 2 ? 44100 : 48000);
            std::this_thread::yield();
        }
    });
    std::thread names([&] {
        char buffer[kVstMaxProgNameLen];
        const std::set<std::string> fixed = {factoryProgramName(5)};
        for (int i = 0; chunkRounds.load() < kChunkRounds; ++i) {
            std::string name = i % 2 ? hostLong : hostShort;
            if (i % 7 == 0) e->dispatcher(e, effSetProgram, 0, i % 2, nullptr, 0.0f);
            e->dispatcher(e, effSetProgramName, 0, 0, &name[0], 0.0f);
            e->dispatcher(e, effGetProgramName, 0, 0, buffer, 0.0f);
            check(buffer, whole);
            for (int32_t index : {0, 1}) {
                e->dispatcher(e, effGetProgramNameIndexed, index, 0, buffer, 0.0f);
                check(buffer, whole);
            }
            e->dispatcher(e, effGetProgramNameIndexed, 5, 0, buffer, 0.0f);
            check(buffer, fixed);
        }
    });

    chunks.join();
    names.join();
    stop.store(true);
    audio.join();
    rates.join();
    dispatch(effMainsChanged, 0, 0);

    EXPECT_EQ(torn.load(), 0) << "first: \"" << firstTorn << "\"";
}

} // namespace
