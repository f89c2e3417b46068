/*
 * Runs one effect without a real host: a song's channel messages are stamped with sample frames,
 * then PluginHost feeds them to the effect block by block and hands the audio to a sink.
 * scheduleSong makes the list that PluginHost::render consumes, and the order of that list matters
 * there. The effect's questions come back through hostCallback, which has to find its host even
 * while the effect is still being constructed. The constructor opens the effect and switches it
 * on, and the destructor undoes this.
 */
#include "tools/render/song_render.h"

#include "plugin/velnor.h"
#include "reglog/log_files.h"
#include "tools/render/preset_files.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

namespace render {

namespace {

// The host whose effect is being constructed: the record's user field is not set yet then.
thread_local PluginHost* gConstructing = nullptr;

constexpr size_t kReadChunkBytes = 65536;
// Far past kVstMaxProgNameLen: room for an effect that writes more than the limit.
constexpr size_t kProgramNameBuffer = 256;

} // namespace

// Keeps the song's order. As the song is sorted by tick, the frames come out ascending, which
// render depends on; messages on the same frame stay in file order.
std::vector<TimedMidi> scheduleSong(const midi::Song& song, const midi::FrameClock& clock)
{
    std::vector<TimedMidi> out;
    out.reserve(song.events.size());
    for (const midi::ChannelEvent& e : song.events) {
        TimedMidi t;
        t.frame = clock.frameAt(e.tick);
        t.bytes[0] = e.status;
        t.bytes[1] = e.data1;
        t.bytes[2] = e.data2;
        out.push_back(t);
    }
    return out;
}

// Loads the whole file, then leaves the counting to the handler for this kind of log. A file that
// cannot be opened gives -1.
int64_t countLogRecords(const std::string& path, int32_t logType, bool expandedRange)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return -1;
    std::vector<uint8_t> bytes;
    uint8_t buffer[kReadChunkBytes];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return logKind(logType).countRecords(bytes, expandedRange);
}

intptr_t VSTCALLBACK PluginHost::hostCallback(AEffect* effect, int32_t opcode, int32_t, intptr_t,
                                              void*, float)
{
    // During construction the user field is not set, so the thread's gConstructing stands in. With
    // neither, the rate and block size are answered as 0.
    PluginHost* host =
        effect && effect->user ? static_cast<PluginHost*>(effect->user) : gConstructing;
    switch (opcode) {
    case audioMasterVersion:
        return kVstVersion;
    case audioMasterGetSampleRate:
        return host ? host->sampleRate_ : 0;
    case audioMasterGetBlockSize:
        return host ? host->blockSize_ : 0;
    case audioMasterWantMidi:
        return 1;
    default:
        return 0;
    }
}

PluginHost::PluginHost(int sampleRate, int blockSize)
    : sampleRate_(sampleRate), blockSize_(blockSize)
{
    // Must be set before the effect is created, because its constructor may already call back. It
    // is cleared on success and failure alike, so that no later call finds a stale host.
    gConstructing = this;
    try {
        // nothrow covers only the allocation; an exception from the constructor itself is caught
        // below and treated the same way.
        plugin_ = new (std::nothrow) VELNOR(&PluginHost::hostCallback);
    } catch (...) {
        plugin_ = nullptr;
    }
    gConstructing = nullptr;
    if (plugin_ == nullptr || !plugin_->constructed()) {
        // The destructor does not run when a constructor throws, so a half-built effect has to be
        // deleted here. Deleting null does nothing.
        delete plugin_;
        throw std::runtime_error("cannot create the VELNOR effect (out of memory)");
    }
    effect_ = plugin_->getAeffect();
    effect_->user = this;
    dispatch(effOpen);
    dispatch(effSetSampleRate, 0, 0, nullptr, float(sampleRate));
    dispatch(effSetBlockSize, 0, blockSize);
    dispatch(effMainsChanged, 0, 1);
}

PluginHost::~PluginHost()
{
    dispatch(effMainsChanged, 0, 0);
    // plugin_ must therefore not be deleted here as well, and nothing may use effect_ afterwards.
    dispatch(effClose); // deletes the effect
}

intptr_t PluginHost::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

void PluginHost::setChunk(const std::vector<uint8_t>& chunk, bool bank)
{
    // The host owns the block only for the call; the effect copies it.
    std::vector<uint8_t> copy = chunk;
    dispatch(effSetChunk, bank ? 0 : 1, intptr_t(copy.size()), copy.data());
}

// The effect answers with a pointer to its own data; the bytes are copied so that the result does
// not depend on how long that data lives. No data gives an empty vector.
std::vector<uint8_t> PluginHost::getChunk(bool bank)
{
    void* data = nullptr;
    const intptr_t size = dispatch(effGetChunk, bank ? 0 : 1, 0, &data);
    if (size <= 0 || data == nullptr) return {};
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(bytes, bytes + size);
}

std::string PluginHost::programName()
{
    char name[kProgramNameBuffer] = {};
    dispatch(effGetProgramName, 0, 0, name);
    return name;
}

preset::EffectIdentity PluginHost::identity()
{
    preset::EffectIdentity id;
    id.uniqueId = effect_->uniqueID;
    id.version = effect_->version;
    id.numPrograms = effect_->numPrograms;
    id.numParams = effect_->numParams;
    id.programName = programName();
    return id;
}

// Events must be sorted by frame and the block size positive. With blocks of 512 and 1200 frames
// in total, the blocks are 512, 512 and 176 long, and an event at frame 600 goes into the second
// with deltaFrames 88. Events at or past totalFrames are not sent. With totalFrames 0 nothing is
// called and the answer is true.
bool PluginHost::render(const std::vector<TimedMidi>& events, int64_t totalFrames, const Sink& sink,
                        const std::function<bool(int64_t)>& keepGoing)
{
    std::vector<float> left(static_cast<size_t>(blockSize_)),
        right(static_cast<size_t>(blockSize_));
    float* outputs[2] = {left.data(), right.data()};
    float* inputs[2] = {nullptr, nullptr}; // no audio inputs
    std::vector<VstMidiEvent> midiEvents;
    // VstEvents ends in an array of pointers as long as its count: header, then the pointers.
    std::vector<intptr_t> list;
    size_t next = 0;
    for (int64_t start = 0; start < totalFrames; start += blockSize_) {
        const int frames = int(std::min<int64_t>(blockSize_, totalFrames - start));
        midiEvents.clear();
        // `next` carries over from block to block, and the scan stops at the first event beyond
        // this one. An event at frame 100 listed after one at 600 would go out in the second block
        // with deltaFrames -412.
        while (next < events.size() && events[next].frame < start + frames) {
            const TimedMidi& t = events[next++];
            VstMidiEvent e{};
            e.type = kVstMidiType;
            e.byteSize = int32_t(sizeof(VstMidiEvent));
            e.deltaFrames = int32_t(t.frame - start);
            for (int i = 0; i < 3; ++i) e.midiData[i] = char(t.bytes[i]);
            midiEvents.push_back(e);
        }
        // The pointers are taken only now that midiEvents is complete, since a push_back could
        // move its elements. Both vectors stay untouched until processReplacing has returned, so
        // the effect may read the events during that call.
        if (!midiEvents.empty()) {
            const size_t headerWords = offsetof(VstEvents, events) / sizeof(intptr_t);
            list.assign(headerWords + midiEvents.size() + 2, 0);
            VstEvents* ev = reinterpret_cast<VstEvents*>(list.data());
            ev->numEvents = int32_t(midiEvents.size());
            for (size_t i = 0; i < midiEvents.size(); ++i)
                list[headerWords + i] = reinterpret_cast<intptr_t>(&midiEvents[i]);
            dispatch(effProcessEvents, 0, 0, ev);
        }
        effect_->processReplacing(effect_, inputs, outputs, frames);
        // The two buffers are reused for the next block, so a sink that needs the samples later
        // has to copy them.
        if (sink) sink(left.data(), right.data(), frames);
        // Asked after the sink, so a stopped render has still delivered this block. A false answer
        // after the last block also makes the result false.
        if (keepGoing && !keepGoing(start + frames)) return false;
    }
    return true;
}

} // namespace render
