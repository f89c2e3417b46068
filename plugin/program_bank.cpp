#include "plugin/program_bank.h"

#include "envelope/compiler.h"
#include "plugin/factory_presets.h"
#include "plugin/velnor.h"

#include <cstdio>
#include <cstring>

namespace {

static_assert(std::size(FactoryPreset{}.texts) == size_t(kNumEnvelopeKinds));
static_assert(kNumFactoryPresets <= kNumPrograms);

// The buffer must hold kEnvelopeTextSize bytes. It is cleared first so that nothing of an older,
// longer text stays behind the terminator; a text that is too long is cut.
void setText(char* buffer, const char* text)
{
    std::memset(buffer, 0, kEnvelopeTextSize);
    std::snprintf(buffer, kEnvelopeTextSize, "%s", text);
}

} // namespace

// Any kind other than volume, arp and pitch gets the wave text, and the program number is not
// checked: callers must pass valid ones.
char* ProgramBank::text(int program, int kind)
{
    switch (kind) {
    case kVolume:
        return volumeText[program];
    case kArp:
        return arpText[program];
    case kPitch:
        return pitchText[program];
    default:
        return waveText[program];
    }
}

const char* ProgramBank::text(int program, int kind) const
{
    // Casting const away is harmless here, since the other overload only picks an address and
    // writes nothing.
    return const_cast<ProgramBank*>(this)->text(program, kind);
}

void ProgramBank::installFactoryPrograms()
{
    for (int p = 0; p < kNumPrograms; ++p) {
        const FactoryPreset& preset = factoryPreset(p);
        std::memset(programName[p], 0, kProgramNameSize);
        formatProgramName(p, preset.name, programName[p], kProgramNameSize);
        for (int k = 0; k < kNumEnvelopeKinds; ++k) setText(text(p, k), preset.texts[k]);
    }
}

// The version is odd while bytes change and even again afterwards, for example 4, 5, 6. Two
// writers at once could start from the same number, so callers must take turns, as setProgramName
// does under hostStateMutex. Bytes from `count` on keep their old value.
void ProgramBank::storeName(int program, const char* bytes, size_t count)
{
    std::atomic<uint32_t>& version = nameVersion_[program];
    const uint32_t start = version.load(std::memory_order_relaxed);
    version.store(start + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release); // odd version before any byte
    char* name = programName[program];
    for (size_t i = 0; i < count && i < size_t(kProgramNameSize); ++i)
        __atomic_store_n(&name[i], bytes[i], __ATOMIC_RELAXED);
    // The release order makes the new bytes visible to any reader that sees this even version.
    version.store(start + 2, std::memory_order_release);
}

// Copies the name and tries again if the version was odd or moved meanwhile, so a half-written
// name is never answered. `size` must be at least 1, because one byte is kept for the terminator:
// a size of 24 gives up to 23 characters.
void ProgramBank::loadName(int program, char* out, size_t size) const
{
    const std::atomic<uint32_t>& version = nameVersion_[program];
    const char* name = programName[program];
    char copy[kProgramNameSize];
    for (;;) {
        const uint32_t before = version.load(std::memory_order_acquire);
        if (before & 1u) continue; // a writer is inside its few dozen stores
        for (int i = 0; i < kProgramNameSize; ++i)
            copy[i] = __atomic_load_n(&name[i], __ATOMIC_RELAXED);
        std::atomic_thread_fence(std::memory_order_acquire); // the bytes before the re-check
        if (version.load(std::memory_order_relaxed) == before) break;
    }
    // A writer may have filled the whole array, so the copy is ended here before its length is
    // taken.
    copy[kProgramNameSize - 1] = 0;
    const size_t n = strnlen(copy, size - 1);
    std::memcpy(out, copy, n);
    out[n] = 0;
}

void ProgramBank::compileAll()
{
    // One compile at a time: two would write into the same spare copies.
    std::lock_guard<std::mutex> lock(compileMutex_);
    for (int p = 0; p < kNumPrograms; ++p) {
        for (int k = 0; k < kNumEnvelopeKinds; ++k) {
            // Pitch without a loop point gets a closing 0 step so that a slide comes to rest.
            compileEnvelope(text(p, k), envelopes[p][k].spare(), k != kPitch);
        }
    }
    // Publishing starts only after every text is compiled, which keeps short the time in which
    // readers can meet old and new envelopes side by side.
    for (auto& program : envelopes)
        for (PublishedEnvelope& e : program) e.publish();
    readers.waitForGracePeriod(); // the copies just unpublished are free for the next compile
}

int32_t VELNOR::getProgram()
{
    // A host that only polls the program number also sets off the refresh for changes not yet
    // noticed.
    syncProgramChanges();
    return bank.channelProgram[bank.selectedChannel.load()].load();
}

void VELNOR::setProgram(int32_t number)
{
    if (number < 0) return; // never stored: a program number lies within 0..127
    if (number > kNumPrograms - 1) number = kNumPrograms - 1;
    // lastSeenProgram is left alone, so the next syncProgramChanges finds the difference and
    // announces it.
    bank.channelProgram[bank.selectedChannel.load()].store(number);
}

// Hosts pass buffers of kVstMaxProgNameLen bytes: a longer stored name is answered cut.
void VELNOR::getProgramName(char* name)
{
    const int32_t p = bank.channelProgram[bank.selectedChannel.load()].load();
    bank.loadName(p, name, kVstMaxProgNameLen);
}

bool VELNOR::getProgramNameIndexed(int32_t /*category*/, int32_t index, char* text)
{
    if (index < 0 || index >= kNumPrograms || text == nullptr) return false;
    bank.loadName(index, text, kVstMaxProgNameLen);
    return true;
}

void VELNOR::setProgramName(char* name)
{
    const int32_t p = bank.channelProgram[bank.selectedChannel.load()].load();
    // The zero-filled copy has the full array size, so storeName also overwrites the tail of a
    // longer old name. The host's name is read no further than that size.
    char padded[kProgramNameSize]{};
    std::memcpy(padded, name, strnlen(name, kProgramNameSize));
    padded[kProgramNameSize - 1] = 0;
    std::lock_guard<std::mutex> lock(hostStateMutex);
    bank.storeName(p, padded, kProgramNameSize);
}

void VELNOR::syncProgramChanges()
{
    // The marks are taken before the comparison: a store it missed marks its channel again, and
    // the next sync compares it.
    const uint32_t changed = bank.channelProgram.takeChanged();
    if (changed != 0) compareChannelPrograms(changed);
    // Nearly every block finds nothing pending: a plain load answers that without the locked
    // exchange, which then runs only when there is something to take.
    if (refreshPending.load() == 0 || refreshPending.exchange(0) == 0) return;
    refreshVersion.fetch_add(1); // the editor's idle sees a new version and refreshes
    updateDisplay();
}

// Both threads may compare at once. A plain store could leave an older program in
// lastSeenProgram after the other thread stored the newer one, and with the channel's mark
// taken no later sync would look again: the exchange takes a channel's program afresh after
// every lost race, so the entry ends at the latest program.
void VELNOR::compareChannelPrograms(uint32_t channels)
{
    for (uint32_t bits = channels; bits != 0; bits &= bits - 1) {
        const int c = __builtin_ctz(bits);
        std::atomic<int32_t>& seen = bank.lastSeenProgram[c];
        int32_t last = seen.load();
        for (int32_t p = bank.channelProgram[c].load(); p != last;
             p = bank.channelProgram[c].load()) {
            if (seen.compare_exchange_weak(last, p)) {
                refreshPending.store(1);
                break;
            }
        }
    }
}

void VELNOR::compileAllPrograms()
{
    std::lock_guard<std::mutex> lock(hostStateMutex);
    bank.compileAll();
}

bool VELNOR::storeEnvelopeText(int32_t program, int kind, const char* text, size_t length,
                               uint32_t shownStateLoads)
{
    std::lock_guard<std::mutex> lock(hostStateMutex);
    // `shownStateLoads` is the number copyEnvelopeTexts answered with the texts being edited. If
    // it differs now, the edit belongs to a replaced state and is dropped without writing.
    if (shownStateLoads != stateLoads) return false;
    char* target = bank.text(program, kind);
    // `length` must be below kEnvelopeTextSize, as the terminator goes right after the copied
    // bytes.
    std::memcpy(target, text, length);
    target[length] = 0;
    bank.compileAll();
    return true;
}

uint32_t VELNOR::copyEnvelopeTexts(int32_t program,
                                   char (&out)[kNumEnvelopeKinds][kEnvelopeTextSize])
{
    // The texts and the counter are read under one lock, so the number returned belongs to exactly
    // these texts.
    std::lock_guard<std::mutex> lock(hostStateMutex);
    for (int k = 0; k < kNumEnvelopeKinds; ++k)
        std::memcpy(out[k], bank.text(program, k), kEnvelopeTextSize);
    return stateLoads;
}
