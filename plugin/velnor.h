// The effect object: one record that holds all of the instrument's state in fixed-size members.
// Nothing is reallocated during its life except the event queue's storage.
//
// Threads: processEvents/processReplacing run on the host's audio thread; the editor on the
// user-interface thread; program and chunk requests on either. The members are grouped by who
// writes them: the audio thread alone; any thread, as single atomic values (read and written
// whole); the register log's capture, writer and hand-shake (plugin/log_capture.cpp); the
// user-interface thread alone; or under hostStateMutex. Compiled envelopes cross as published
// copies (envelope/published_envelope.h). The editor reaches the effect only through the
// operations declared for it.
#pragma once

#include "dsp/shift_register_output.h"
#include "dsp/tick_clock.h"
#include "engine/queued_event.h"
#include "engine/voice.h"
#include "plugin/chunk_format.h"
#include "plugin/modal_frames.h"
#include "plugin/program_bank.h"
#include "reglog/log_files.h"
#include "reglog/log_queue.h"
#include "vst/audioeffect.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

constexpr int kNumVoices = 128;
constexpr int32_t kChunkBufferSize = chunk::kMaxBytes;
constexpr int kLogErrorSize = 512;
// Room past kLogPathCapacity for a numbered name that no longer fits: "_" and the file index's
// digits, so that the message can still show it.
constexpr size_t kLogNumberRoom = 16;

// The register log's states (VELNOR::logging).
constexpr uint8_t kLogIdle = 0;
constexpr uint8_t kLogRunning = 1;
constexpr uint8_t kLogClosing = 2; // only inside an audio section: the audio thread closes the log

// Tests: sees each envelope copy and the step index stepVoices reads from it (audio thread).
using EnvelopeStepHook = void (*)(const CompiledEnvelope& copy, int32_t index);

// A switch that only tests and benchmarks set: read like a T anywhere, set only through
// VelnorTestAccess (tests/velnor_test_access.h), so that no other code turns it on by accident.
template <class T> class TestHook {
public:
    TestHook() = default;
    TestHook(const TestHook&) = delete;
    TestHook& operator=(const TestHook&) = delete;
    operator T() const { return value_; }

private:
    friend struct VelnorTestAccess;
    T value_{};
};

class VELNOR : public AudioEffectX {
public:
    explicit VELNOR(audioMasterCallback master);
    ~VELNOR() override;

    // Gives the effect its editor (instrument/ makes both): offered to hosts through the base,
    // which then deletes it, or else kept unoffered and deleted here. Null: the editor could not
    // be allocated.
    void attachEditor(AEffEditor* given, bool offerToHosts);
    // False when the editor to be attached could not be allocated; the entry then answers null.
    // An effect made without an editor (the renderer, engine tests) is complete.
    bool constructed() const { return !editorMissing; }

    // Identity.
    bool getEffectName(char* name) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    int32_t getVendorVersion() override;
    int32_t canDo(char* text) override;
    int32_t getNumMidiInputChannels() override;

    // Programs.
    int32_t getProgram() override;
    void setProgram(int32_t number) override;
    void getProgramName(char* name) override;
    void setProgramName(char* name) override;
    bool getProgramNameIndexed(int32_t category, int32_t index, char* text) override;
    void syncProgramChanges();
    // syncProgramChanges' comparison of the channels marked changed (bit c for channel c).
    void compareChannelPrograms(uint32_t channels);
    // Compiles and publishes all envelopes; takes hostStateMutex (its holders call
    // bank.compileAll). Any non-audio thread.
    void compileAllPrograms();
    // The editor's side of the envelope texts, under hostStateMutex: a host may save or load the
    // state on another thread meanwhile. The copy answers stateLoads as of its moment; a store
    // given an older count stores nothing and answers false (a box that shows texts from before
    // a state load must not write them over it). Storing recompiles all programs.
    uint32_t copyEnvelopeTexts(int32_t program, char (&out)[kNumEnvelopeKinds][kEnvelopeTextSize]);
    bool storeEnvelopeText(int32_t program, int kind, const char* text, size_t length,
                           uint32_t shownStateLoads);

    // State chunk.
    int32_t getChunk(void** data, bool isPreset) override;
    int32_t setChunk(void* data, int32_t byteSize, bool isPreset) override;
    int32_t writeStateChunk(void* buffer);
    void readStateChunk(const void* data, int32_t byteSize);

    // Sound engine (audio thread).
    int32_t processEvents(VstEvents* events) override;
    void processReplacing(float** inputs, float** outputs, int32_t sampleFrames) override;
    void applyEvent(const QueuedEvent& event);
    void releaseNote(int32_t channel, int32_t key);
    // Steps every voice in use; answers the one the tick plays: the loudest with a non-zero
    // wave, the highest slot among equals (nullptr: none, and always for the straightforward
    // loop, which searches after the steps).
    const Voice* stepVoices();

    // Register log. Threads (details in plugin/log_capture.cpp): logTick and logController are
    // the audio thread's entries; they never block and touch no file, but hand entries to the
    // log's writer. startLog, stopLog, drainLog and chooseLogFile belong to the user-interface
    // thread (stopLog also to the destructor) and may wait briefly for the audio thread to leave
    // its log section or for the writer.
    void logTick(int32_t period, int32_t pattern);
    void flushLogRun();
    void logController(int32_t number);
    bool startLog();
    void stopLog();
    // With a writer thread: waits until it has written what was handed over so far. Without one
    // (logWriterThread clear, the command-line renderer after each block): writes it.
    void drainLog();
    void writeLogRecord(int32_t duration, int32_t pattern, int32_t period);
    void writeLogMarker();
    // The writer's file work: names, opens and heads file `index`; finishes the current file.
    bool openLogFile(int32_t index, bool expanded);
    bool closeLogFile();
    // Save dialog (Windows; answers false elsewhere): owner is the editor's HWND. On true,
    // logPath and logType are set; a name that no longer fits once completed is refused.
    bool chooseLogFile(void* owner);
    // UI thread (editor idle, command-line renderer): copies the pending reason why a log did not
    // start or stopped early (a file that cannot be created or written, with the system's reason)
    // into out and clears it; false when none is pending.
    bool takeLogError(char* out, size_t size);
    // Every writer of logError goes through here (claim 0 -> 2 while writing -> 1). The log's
    // writer (replacePending false) publishes only into a free buffer; the user-interface thread
    // replaces a reason it has not taken yet, after waiting while the writer is inside its text.
    void reportLogError(const char* text, bool replacePending);
    // The next log's file name and kind (chooseLogFile, the Linux dialog, the renderer).
    const char* logFilePath() const { return logPath; }
    int32_t logFileType() const { return logType; }
    void setLogFile(const char (&path)[kLogPathCapacity], int32_t type);
    // From startLog until the log has stopped (stopLog, controller 21 or a failed file).
    bool logRunning() const { return logging.load() != kLogIdle; }

    // The editor's operations (user-interface thread); each setting is one atomic value, which
    // the audio thread takes up at its next use.
    int32_t selectedChannel() const { return bank.selectedChannel.load(); }
    void selectChannel(int32_t channel) { bank.selectedChannel.store(channel); }
    // The selected channel's program (as getProgram answers, without its refresh check).
    int32_t selectedProgram() const { return bank.channelProgram[selectedChannel()].load(); }
    // Whether a published envelope failed to compile (its label's colour).
    bool envelopeError(int32_t program, int kind) const
    {
        return bank.envelopeError(program, kind);
    }
    bool expandedRangeOn() const { return expandedRange.load() != 0; }
    void setExpandedRange(bool on) { expandedRange.store(on ? 1 : 0); }
    bool acModeOn() const { return acMode.load() != 0; }
    void setAcMode(bool on) { acMode.store(on ? 1 : 0); }
    bool multiModeOn(int32_t channel) const { return multiMode[channel].load() != 0; }
    void setMultiMode(int32_t channel, bool on) { multiMode[channel].store(on ? 1 : 0); }
    // Advanced by syncProgramChanges each time it takes refreshPending; the editor polls it.
    uint32_t currentRefreshVersion() const { return refreshVersion.load(); }
    // Every modal call (save dialog, message box) puts a ModalFrames::Frame on these first.
    ModalFrames& modalFrames() { return modalFrames_; }

    AEffEditor* gui = nullptr; // the attached editor, owned as attachEditor says
    bool editorMissing = false;

    // Each group below is headed by who may write its members, and when.

    // The audio thread only: MIDI intake, the voices and the render loop (engine/). The
    // constructor sets them up before a host can call in; the destructor frees the queue.
    std::vector<QueuedEvent> eventQueue;
    // Due order of the queued records for one block; intake grows it next to the queue.
    std::vector<int32_t> eventOrder;
    float channelBend[kNumChannels]{};
    float bendRange[kNumChannels]{};
    int32_t rpnLsb = 0;
    int32_t rpnMsb = 0;
    ShiftRegisterOutput output{};
    Voice voices[kNumVoices]{};
    // The slots in use, overall and per channel (engine/voices.cpp keeps it).
    VoiceIndex voiceIndex{};
    // The output stage's set-up for the last block's rate (ri 0: none yet).
    OutputStageRate stageSetup{};
    // The tick phase's walk to its next tick (dsp/tick_clock.h).
    TickWalk tickWalk{};
    // The phase increment for the last sample rate and tick rate bits it was computed from.
    struct TickIncrement {
        bool valid;
        uint32_t rate;
        uint32_t tickRate;
        float increment;
    } tickIncrement{};

    // Read by the audio thread; set only by tests and benchmarks between blocks, through
    // VelnorTestAccess (tests/velnor_test_access.h).
    // Render through the sub-step reference output stage (same bits, slower).
    TestHook<bool> useReferenceOutputStage;
    // Render through the straightforward loop (every record checked and the tick phase added at
    // every sample, the sub-step reference stage): same bits, slowest.
    TestHook<bool> useReferenceRenderLoop;
    // Sees each envelope copy and the step index stepVoices reads from it.
    TestHook<EnvelopeStepHook> envelopeStepHook;

    // Any thread, each a whole atomic value; the audio thread reads them. tickRate and
    // outputGain: the chunk loader; multiMode: the editor and the chunk loader; expandedRange
    // and acMode: the editor (the renderer, before it plays).
    std::atomic<float> tickRate{60.0f};
    std::atomic<float> outputGain{0.5f};
    std::atomic<uint8_t> multiMode[kNumChannels]{};
    std::atomic<uint8_t> expandedRange{1};
    std::atomic<uint8_t> acMode{0};
    // Set by every thread that changes what the editor shows; taken by syncProgramChanges (the
    // audio thread after each block, a host's getProgram on any thread), which then advances
    // refreshVersion for the editor's idle to compare.
    std::atomic<uint8_t> refreshPending{1};
    std::atomic<uint32_t> refreshVersion{0};

    // Any thread, each a whole atomic value, by the register log's rules (plugin/log_capture.cpp
    // says which thread may move logging, set captureOn, clear logMarker or claim logError).
    std::atomic<uint8_t> logging{kLogIdle};
    std::atomic<uint8_t> logBusy{0};   // the audio thread's own: set while in its log section
    std::atomic<uint8_t> captureOn{0}; // AC mode: records are captured (controllers 20, 21)
    std::atomic<uint8_t> logMarker{0}; // controller 22, in any state; the next record takes it
    std::atomic<uint8_t> logErrorPending{0}; // logError holds a text not yet taken
    // Written only by the thread that claimed it through logErrorPending (reportLogError).
    char logError[kLogErrorSize]{};

    // The register log's capture, one thread at a time: the audio thread inside its log section
    // while logging reads kLogRunning; then the thread that moved logging away from it, once
    // logBusy reads 0 (stopLog queues the pending run and the stop); startLog on the
    // user-interface thread while the log is idle.
    int32_t logFileIndex = 0;
    int32_t logCount = 0;
    int32_t logPeriod = 0;
    int32_t logLastPeriod = -1;
    int32_t logPattern = 0;
    int32_t logLastPattern = -1;
    bool logQueueFull = false;     // an entry did not fit; only the stop follows
    bool logProducerWaits = false; // stopLog produces: a full ring waits for the writer
    // The hand-over to the writer: produced by the capture's owner, consumed by the writer.
    LogQueue logQueue;

    // The log's writer only: the writer thread while it runs; startLog before it starts and
    // after the last one is joined; without a thread (logWriterThread clear), drainLog's caller.
    std::FILE* logFile = nullptr;
    bool logWriterFailed = false; // a file failed, nothing more is written
    int32_t logWriterType = kDefaultLogType;
    // logPath as the log started: the dialog may change that meanwhile.
    char logWriterPath[kLogPathCapacity]{};
    // The current file's name (or one too long, for the message).
    char logWriterName[kLogPathCapacity + kLogNumberRoom]{};

    // The writer thread's hand-shake: the user-interface thread (startLog, stopLog, drainLog, the
    // destructor) and the writer.
    // False: no thread, drainLog's caller writes (the renderer, tests); set before a log starts.
    bool logWriterThread = true;
    std::thread logWriter; // started by startLog; joined by the next startLog or stopLog
    std::mutex logWriterMutex;
    std::condition_variable logWriterWake;     // stopLog and drainLog wake the writer
    std::condition_variable logWriterCaughtUp; // the writer tells drainLog
    // Under logWriterMutex; startLog sets both before it starts the writer.
    bool logWriterWakeRequested = false;
    bool logWriterDone = true;

    // The user-interface thread only (the editor; the renderer's one thread): the next log's file
    // name and kind. startLog gives the writer copies, so a dialog may change them meanwhile.
    char logPath[kLogPathCapacity]{};
    int32_t logType = kDefaultLogType;

    // Under hostStateMutex: host requests that write or read more than one value (names, texts,
    // the chunk and chunkBuffer) on non-audio threads take turns here; the audio thread never
    // takes it.
    std::mutex hostStateMutex;
    // Texts and names are written under hostStateMutex (names are also read without it, through
    // their versions); the channel settings are atomics and the envelopes published copies that
    // the audio thread reads (plugin/program_bank.h).
    ProgramBank bank;
    alignas(4) unsigned char chunkBuffer[kChunkBufferSize];
    uint32_t stateLoads = 0; // readStateChunk counts its loads

private:
    // The user-interface thread only: the stack frames of modal calls (save dialog, message
    // boxes). A host may close the effect inside their loops, and they must then return untouched.
    ModalFrames modalFrames_;
};
