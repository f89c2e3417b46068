// A minimal VST 2.4 host for tests and tools: loads a plug-in library the way a host does
// (dlopen / LoadLibrary, then `VSTPluginMain` or `main`), answers the host callback and records
// every request the plug-in makes. Only the binary interface (vst/aeffect.h) is used, so the same
// code can load our plug-in and plug-ins we did not write.
//
// Threads: one host per process at a time (the callback cannot tell hosts apart before the
// plug-in's record exists); calls are recorded under a mutex because plug-ins may call back from
// their own threads.
#pragma once

#include "vst/aeffect.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace vsthost {

using EntryProc = AEffect*(VSTCALLBACK*)(audioMasterCallback);

// One loaded plug-in library and its entry point; unloads on destruction.
class PluginLibrary {
public:
    explicit PluginLibrary(const std::string& path)
    {
#if defined(_WIN32)
        module_ = LoadLibraryA(path.c_str());
        if (!module_) {
            error_ = "LoadLibrary failed with error " + std::to_string(GetLastError());
            return;
        }
#else
        module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module_) {
            const char* e = dlerror();
            error_ = e ? e : "dlopen failed";
            return;
        }
#endif
        // Hosts look for the 2.4 name first, then the old one; some plug-ins export only `main`.
        for (const char* name : {"VSTPluginMain", "main"}) {
            if (void* p = symbol(name)) {
                std::memcpy(&entry_, &p, sizeof entry_);
                entryName_ = name;
                break;
            }
        }
        if (!entry_) error_ = "neither VSTPluginMain nor main is exported";
    }
    ~PluginLibrary()
    {
        if (!module_) return;
#if defined(_WIN32)
        FreeLibrary(static_cast<HMODULE>(module_));
#else
        dlclose(module_);
#endif
    }
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    bool ok() const
    {
        return entry_ != nullptr;
    }
    const std::string& error() const
    {
        return error_;
    }
    EntryProc entry() const
    {
        return entry_;
    }
    const char* entryName() const
    {
        return entryName_;
    }

    // Whether the library exports `name` (e.g. both entry names).
    void* symbol(const char* name) const
    {
        if (!module_) return nullptr;
#if defined(_WIN32)
        FARPROC p = GetProcAddress(static_cast<HMODULE>(module_), name);
        void* v = nullptr;
        std::memcpy(&v, &p, sizeof v);
        return v;
#else
        return dlsym(module_, name);
#endif
    }

private:
#if defined(_WIN32)
    HMODULE module_ = nullptr;
#else
    void* module_ = nullptr;
#endif
    EntryProc entry_ = nullptr;
    const char* entryName_ = "";
    std::string error_;
};

// One request from the plug-in to the host.
struct HostCall {
    int32_t opcode;
    int32_t index;
    intptr_t value;
    bool withEffect; // false when the plug-in called before its record existed
};

// The host side of the callback: answers like a plain 2.4 host and records the requests.
class Host {
public:
    intptr_t version = 2400; // answer to audioMasterVersion (0: a host too old)
    intptr_t sampleRate = 44100;
    intptr_t blockSize = 512;

    Host() { current() = this; }
    ~Host()
    {
        if (current() == this) current() = nullptr;
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    static intptr_t VSTCALLBACK callback(AEffect* effect, int32_t opcode, int32_t index,
                                         intptr_t value, void* ptr, float opt)
    {
        Host* h = current();
        if (!h) return opcode == audioMasterVersion ? 2400 : 0;
        return h->answer(effect, opcode, index, value, ptr, opt);
    }

    int count(int32_t opcode) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return int(std::count_if(calls_.begin(), calls_.end(),
                                 [&](const HostCall& c) { return c.opcode == opcode; }));
    }
    std::vector<HostCall> calls() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    void clearCalls()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
    }

private:
    static Host*& current()
    {
        static Host* host = nullptr;
        return host;
    }

    intptr_t answer(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                    float /*opt*/)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.push_back({opcode, index, value, effect != nullptr});
        }
        switch (opcode) {
        case audioMasterVersion:
            return version;
        case audioMasterGetSampleRate:
            return sampleRate;
        case audioMasterGetBlockSize:
            return blockSize;
        case audioMasterWantMidi:
            return 1;
        case audioMasterGetVendorString:
            return copyText(ptr, "VELNOR tests", kVstMaxVendorStrLen);
        case audioMasterGetProductString:
            return copyText(ptr, "plugin_host", kVstMaxProductStrLen);
        case audioMasterGetVendorVersion:
            return 1;
        case audioMasterCanDo: {
            const char* what = static_cast<const char*>(ptr);
            if (!what) return 0;
            for (const char* yes : {"sendVstEvents", "sendVstMidiEvent", "startStopProcess"})
                if (std::strcmp(what, yes) == 0) return 1;
            return 0;
        }
        default:
            return 0; // no time info, no automation, no windows
        }
    }

    static intptr_t copyText(void* ptr, const char* text, int limit)
    {
        if (!ptr) return 0;
        std::strncpy(static_cast<char*>(ptr), text, size_t(limit - 1));
        static_cast<char*>(ptr)[limit - 1] = 0;
        return 1;
    }

    mutable std::mutex mutex_;
    std::vector<HostCall> calls_;
};

// Typed wrappers around one plug-in instance's record.
class Instance {
public:
    explicit Instance(AEffect* effect) : effect_(effect) {}
    ~Instance() { close(); }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    AEffect* effect() const { return effect_; }
    explicit operator bool() const { return effect_ != nullptr; }

    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f)
    {
        return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
    }

    // A text answer read from a host buffer that is large and poisoned, so that bytes written
    // beyond the terminator can be counted.
    struct TextAnswer {
        intptr_t result;
        std::string text;
        size_t bytesWritten; // up to and including the last byte that differs from the poison
    };
    static constexpr char kPoison = '\x5a';
    TextAnswer text(int32_t opcode, int32_t index = 0, intptr_t value = 0)
    {
        std::vector<char> buffer(256, kPoison);
        TextAnswer a;
        a.result = dispatch(opcode, index, value, buffer.data());
        const auto terminator = std::find(buffer.begin(), buffer.end(), '\0');
        if (terminator != buffer.end()) a.text.assign(buffer.begin(), terminator);
        size_t last = buffer.size();
        while (last > 0 && buffer[last - 1] == kPoison) --last;
        a.bytesWritten = last;
        return a;
    }

    // The start-up sequence of a typical host.
    void start(float rate, int32_t maxBlock)
    {
        dispatch(effOpen);
        dispatch(effSetSampleRate, 0, 0, nullptr, rate);
        dispatch(effSetBlockSize, 0, maxBlock);
        dispatch(effMainsChanged, 0, 1);
        dispatch(effStartProcess);
    }
    void stop()
    {
        dispatch(effStopProcess);
        dispatch(effMainsChanged, 0, 0);
    }
    void close()
    {
        if (!effect_) return;
        dispatch(effClose);
        effect_ = nullptr; // the plug-in has deleted its record
    }

    // Sends MIDI messages (status, data1, data2), each at its frame of the next block.
    struct Midi {
        int32_t frame;
        uint8_t status, data1, data2;
    };
    intptr_t sendMidi(const std::vector<Midi>& messages)
    {
        std::vector<VstMidiEvent> events(messages.size());
        for (size_t i = 0; i < messages.size(); ++i) {
            VstMidiEvent& e = events[i];
            std::memset(&e, 0, sizeof e);
            e.type = kVstMidiType;
            e.byteSize = int32_t(sizeof e);
            e.deltaFrames = messages[i].frame;
            e.midiData[0] = char(messages[i].status);
            e.midiData[1] = char(messages[i].data1);
            e.midiData[2] = char(messages[i].data2);
        }
        // The event pointers continue inside the list past its two declared entries.
        const size_t bytes = offsetof(VstEvents, events) + events.size() * sizeof(VstEvent*) + 16;
        std::vector<unsigned char> storage(std::max(bytes, sizeof(VstEvents)), 0);
        VstEvents* list = reinterpret_cast<VstEvents*>(storage.data());
        list->numEvents = int32_t(events.size());
        for (size_t i = 0; i < events.size(); ++i)
            list->events[i] = reinterpret_cast<VstEvent*>(&events[i]);
        return dispatch(effProcessEvents, 0, 0, list);
    }

    // Renders `frames` into as many poisoned output buffers as the plug-in declares; inputs get
    // silence. Answers the channels.
    std::vector<std::vector<float>> render(int32_t frames, float poison)
    {
        const int32_t ins = std::max<int32_t>(effect_->numInputs, 1);
        const int32_t outs = std::max<int32_t>(effect_->numOutputs, 1);
        std::vector<std::vector<float>> in(size_t(ins), std::vector<float>(size_t(frames), 0.0f));
        std::vector<std::vector<float>> out(size_t(outs),
                                            std::vector<float>(size_t(frames), poison));
        std::vector<float*> inPtr, outPtr;
        for (auto& c : in) inPtr.push_back(c.data());
        for (auto& c : out) outPtr.push_back(c.data());
        effect_->processReplacing(effect_, inPtr.data(), outPtr.data(), frames);
        return out;
    }

private:
    AEffect* effect_;
};

// The capability texts of the VST 2.4 interface, plug-in side and host side.
inline const std::vector<std::string>& vst24CanDoTexts()
{
    static const std::vector<std::string> texts = {
        "sendVstEvents",
        "sendVstMidiEvent",
        "receiveVstEvents",
        "receiveVstMidiEvent",
        "receiveVstTimeInfo",
        "offline",
        "midiProgramNames",
        "bypass",
        "conformsToWindowRules",
        "plugAsChannelInsert",
        "plugAsSend",
        "mixDryWet",
        "noRealTime",
        "multipass",
        "metapass",
        "1in1out",
        "1in2out",
        "2in1out",
        "2in2out",
        "2in4out",
        "4in2out",
        "4in4out",
        "4in8out",
        "8in4out",
        "8in8out",
        "sendVstTimeInfo",
        "reportConnectionChanges",
        "acceptIOChanges",
        "sizeWindow",
        "openFileSelector",
        "closeFileSelector",
        "startStopProcess",
        "shellCategory",
        "sendVstMidiEventFlagIsRealtime",
        "editFile",
        "receiveVstMidiEvents",
        "sendVstMidiEvents",
        "hasCockosViewAsConfig",
        "supportsViewDpiScaling",
        "MPE",
        "openCloseAnyThread",
    };
    return texts;
}

} // namespace vsthost
