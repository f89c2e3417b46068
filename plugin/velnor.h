// The effect object: one flat record that holds all of the instrument's state in fixed-size
// members. Nothing is reallocated during its life except the event queue's storage.
//
// Threads: processEvents/processReplacing run on the host's audio thread; the editor on the
// user-interface thread; program and chunk requests on either. Settings shared between them are
// single atomic values (read and written whole); compiled envelopes cross as published copies
// (envelope/published_envelope.h); the register log's hand-over is described in reglog/.
#pragma once

#include "engine/queued_event.h"
#include "engine/shift_register_output.h"
#include "engine/tick_clock.h"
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

class GUI;

constexpr int kNumVoices = 128;
constexpr int32_t kChunkBufferSize = chunk::kMaxBytes;
constexpr int kLogPathSize = 260;
constexpr int kLogErrorSize = 512;

class VELNOR : public AudioEffectX {
public:
    explicit VELNOR(audioMasterCallback master);
    ~VELNOR() override;

    // False when the editor object could not be allocated; the entry then answers null.
    bool constructed() const { return gui != nullptr; }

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
    void compareChannelPrograms(); // syncProgramChanges' comparison, when the change count moved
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
    void stepVoices();

    // Register log. Threads (details in reglog/log_capture.cpp): logTick and logController are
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

    GUI* gui = nullptr; // owned through the base's editor pointer where an editor is claimed

    // The state record, in this order.
    ProgramBank bank;
    std::atomic<float> tickRate{60.0f};
    std::atomic<uint8_t> multiMode[16]{};
    std::atomic<uint8_t> logging{0}; // non-zero while a log runs (2: the audio thread closes it)
    int32_t logFileIndex = 0;
    int32_t logCount = 0;
    int32_t logPeriod = 0;
    int32_t logLastPeriod = -1;
    int32_t logPattern = 0;
    int32_t logLastPattern = -1;
    char logPath[kLogPathSize]{};
    std::FILE* logFile = nullptr; // the writer's
    int32_t logType = kDefaultLogType;
    std::atomic<uint8_t> expandedRange{1};
    std::atomic<uint8_t> acMode{0};
    std::atomic<uint8_t> captureOn{0};
    std::atomic<uint8_t> logMarker{0};
    std::atomic<uint8_t> logBusy{0};         // set while the audio thread is in its log section
    std::atomic<uint8_t> logErrorPending{0}; // logError holds a text not yet taken
    char logError[kLogErrorSize]{};
    std::atomic<float> outputGain{0.5f};
    alignas(4) unsigned char chunkBuffer[kChunkBufferSize];
    std::vector<QueuedEvent> eventQueue;
    float channelBend[16]{};
    float bendRange[16]{};
    int32_t rpnLsb = 0;
    int32_t rpnMsb = 0;
    ShiftRegisterOutput output{};
    Voice voices[kNumVoices]{};
    std::atomic<uint8_t> refreshPending{1};
    // Advanced by syncProgramChanges each time it takes refreshPending; the editor polls it.
    std::atomic<uint32_t> refreshVersion{0};

    // Host requests that write or read more than one value (names, the chunk and chunkBuffer)
    // on non-audio threads take turns here; the audio thread never takes it.
    std::mutex hostStateMutex;
    uint32_t stateLoads = 0; // readStateChunk counts its loads (under hostStateMutex)
    // The stack frames of modal calls (save dialog, message boxes) on the user-interface thread:
    // a host may close the effect inside their loops, and they must then return untouched.
    ModalFrames modalFrames;

    // Outside the state record: the register log's hand-over to its writer and the writer's own
    // state (reglog/log_capture.cpp).
    LogQueue logQueue;
    bool logQueueFull = false;     // audio side: an entry did not fit; only the stop follows
    bool logProducerWaits = false; // stopLog produces: a full ring waits for the writer
    bool logWriterThread = true;   // false: no thread, drainLog's caller writes
    std::thread logWriter;
    std::mutex logWriterMutex;
    std::condition_variable logWriterWake;     // stopLog and drainLog wake the writer
    std::condition_variable logWriterCaughtUp; // the writer tells drainLog
    bool logWriterWakeRequested = false;       // under logWriterMutex
    bool logWriterDone = true;                 // under logWriterMutex
    bool logWriterFailed = false; // the writer's: a file failed, nothing more is written
    int32_t logWriterType = 2;
    char logWriterPath[kLogPathSize]{}; // logPath as the log started: the dialog may change that
    char logWriterName[kLogPathSize + 16]{}; // the current file's name (or one too long)

    // Engine helpers outside the state record.
    // Due order of the queued records for one block; intake grows it next to the queue.
    std::vector<int32_t> eventOrder;
    // The slots in use, overall and per channel (engine/voices.cpp keeps it).
    VoiceIndex voiceIndex{};
    // The output stage's set-up for the last block's rate (ri 0: none yet).
    OutputStageRate stageSetup{};
    // The binade the tick phase last stopped in (engine/tick_clock.h).
    TickPhaseRun tickRun{};
    // The phase increment for the last sample rate and tick rate bits it was computed from.
    struct TickIncrement {
        bool valid;
        uint32_t rate;
        uint32_t tickRate;
        float increment;
    } tickIncrement{};
    // Tests: render through the sub-step reference output stage (same bits, slower).
    bool useReferenceOutputStage = false;
    // Tests and benchmarks: render through the straightforward loop (every record checked and
    // the tick phase added at every sample, the sub-step reference stage): same bits, slowest.
    bool useReferenceRenderLoop = false;
    // Tests (audio thread): sees each envelope copy and the step index stepVoices reads from it.
    void (*envelopeStepHook)(const CompiledEnvelope& copy, int32_t index) = nullptr;
};
