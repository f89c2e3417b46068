/*
 * Wraps the effect's state chunk in a big-endian bank or program header and takes it out again,
 * refusing malformed input. makeStateFile builds the header for a given kind; chunkFromStateFile
 * accepts a wrapped or a bare chunk, checks the header fields if there are any, and passes the
 * chunk through checkStateChunk before returning it. The chunk itself is read as little-endian
 * 32-bit words, each tag followed by its payload. Refusals are thrown as StateFileError, prefixed
 * with the name the caller gave. Nothing is kept between calls.
 */
#include "tools/render/preset_files.h"

#include "dsp/float_bits.h"
#include "plugin/chunk_format.h"
#include "plugin/program_bank.h"
#include "tools/render/bounded_read.h"

#include <cstring>
#include <limits>

namespace preset {

namespace {

constexpr size_t kMaxChunk = chunk::kMaxBytes;

// Packs four characters with the first in the highest byte, so that putBe32 writes them in reading
// order: "CcnK" becomes 0x43636E4B. The array type takes exactly four characters and their
// terminator.
constexpr uint32_t fourCC(const char (&s)[5])
{
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
           (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

// Header and chunk sizes of the two opaque-chunk layouts.
constexpr size_t kBankHeader = kBankHeaderBytes;
// 28 bytes of fields, the 28-byte name and the 4-byte chunk size: 28 + 28 + 4 = 60, so the size
// lies at byte 56. In a bank it lies at 160 - 4 = 156.
constexpr size_t kProgramHeader = 60;
constexpr size_t kProgramNameBytes = 28;
// Where the header's fields lie, from the file's start; the chunk's size is the header's last.
constexpr size_t kByteSizeAt = 4; // it counts the bytes from the kind on
constexpr size_t kKindAt = 8;
constexpr size_t kFormatVersionAt = 12;
constexpr size_t kUniqueIdAt = 16;
constexpr size_t kEffectVersionAt = 20;
constexpr size_t kCountAt = 24; // programs of a bank, parameters of a program
constexpr size_t kProgramNameAt = 28;
constexpr uint32_t kFormatVersion = 1; // the version every host reads
constexpr uint32_t kNewestFormatVersion = 2;

// The chunk's limits, as the effect's reader takes them.
constexpr float kHighestProgram = float(kNumPrograms - 1);
constexpr size_t kNameLimit = kProgramNameSize - 1; // characters, the terminator not counted
constexpr size_t kTextLimit = kEnvelopeTextSize - 1;
// A text's characters are signed bytes.
constexpr float kLowestCharacter = float(std::numeric_limits<int8_t>::min());
constexpr float kHighestCharacter = float(std::numeric_limits<int8_t>::max());

// The caller makes sure that `out` already holds at + 4 bytes; nothing is appended here.
void putBe32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    out[at] = uint8_t(v >> 24);
    out[at + 1] = uint8_t(v >> 16);
    out[at + 2] = uint8_t(v >> 8);
    out[at + 3] = uint8_t(v);
}

uint32_t be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// For error messages: bytes outside printable ASCII become '?', so a damaged file cannot put
// control characters into the text.
std::string fourCCText(uint32_t v)
{
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((v >> shift) & 0xFF);
        s += (c >= 32 && c < 127) ? c : '?';
    }
    return s;
}

using namespace chunk;

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The range test comes first because converting a NaN or an out-of-range float to int32_t is
// undefined. A NaN fails both comparisons and gives false before the cast is reached.
bool isWholeNumberIn(float f, float low, float high)
{
    return f >= low && f <= high && float(int32_t(f)) == f;
}

} // namespace

StateFileKind stateFileKindOf(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.rfind('.');
    // A dot before the last separator belongs to a folder: "a.fxb/state" has no extension and
    // counts as a bare chunk, while "a/state.FXB" is a bank.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return StateFileKind::Chunk;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (ext == "fxb") return StateFileKind::Bank;
    if (ext == "fxp") return StateFileKind::Program;
    return StateFileKind::Chunk;
}

std::vector<uint8_t> makeStateFile(StateFileKind kind, const std::vector<uint8_t>& chunk,
                                   const EffectIdentity& identity)
{
    if (kind == StateFileKind::Chunk) return chunk;
    const bool bank = kind == StateFileKind::Bank;
    const size_t header = bank ? kBankHeader : kProgramHeader;
    // The zero fill matters: header bytes that are not written below stay zero, among them the
    // rest of the name field and its terminator.
    std::vector<uint8_t> out(header + chunk.size(), 0);
    putBe32(out, 0, fourCC("CcnK"));
    // The magic and this field itself are not counted. A program file with a 100-byte chunk is 160
    // bytes long and stores 160 - 8 = 152.
    putBe32(out, kByteSizeAt, uint32_t(out.size() - kKindAt));
    putBe32(out, kKindAt, fourCC(bank ? "FBCh" : "FPCh"));
    putBe32(out, kFormatVersionAt, kFormatVersion);
    putBe32(out, kUniqueIdAt, uint32_t(identity.uniqueId));
    putBe32(out, kEffectVersionAt, uint32_t(identity.version));
    putBe32(out, kCountAt, uint32_t(bank ? identity.numPrograms : identity.numParams));
    if (!bank) {
        // At most 27 bytes are copied, which leaves the last of the 28 as terminator; a longer
        // name is cut.
        const size_t n = std::min(identity.programName.size(), kProgramNameBytes - 1);
        std::memcpy(out.data() + kProgramNameAt, identity.programName.data(), n);
    }
    putBe32(out, header - 4, uint32_t(chunk.size()));
    if (!chunk.empty()) std::memcpy(out.data() + header, chunk.data(), chunk.size());
    return out;
}

std::vector<uint8_t> chunkFromStateFile(const std::vector<uint8_t>& file, int32_t uniqueId,
                                        const std::string& name)
{
    // Only the leading magic decides whether there is a header, not the file's extension. A file
    // without it, even an empty one, is checked as a bare chunk.
    const bool preset = file.size() >= 4 && be32(file.data()) == fourCC("CcnK");
    if (!preset) {
        checkStateChunk(file.data(), file.size(), name);
        return file;
    }
    // The first 28 bytes hold every field that both layouts share, so the reads up to the version
    // check stay inside the file. The full header length is tested once the kind is known.
    if (file.size() < kProgramNameAt)
        throw StateFileError(name + ": preset file ends inside its header");
    const uint32_t fxMagic = be32(file.data() + kKindAt);
    if (fxMagic == fourCC("FxCk") || fxMagic == fourCC("FxBk"))
        throw StateFileError(name + ": holds parameter values ('" + fourCCText(fxMagic) +
                             "'), not a state chunk; it is not a VELNOR preset");
    if (fxMagic != fourCC("FBCh") && fxMagic != fourCC("FPCh"))
        throw StateFileError(name + ": unknown preset kind '" + fourCCText(fxMagic) + "'");
    const uint32_t id = be32(file.data() + kUniqueIdAt);
    if (id != uint32_t(uniqueId))
        throw StateFileError(name + ": belongs to another plug-in (ID '" + fourCCText(id) +
                             "', VELNOR is '" + fourCCText(uint32_t(uniqueId)) + "')");
    const uint32_t version = be32(file.data() + kFormatVersionAt);
    if (version < kFormatVersion || version > kNewestFormatVersion)
        throw StateFileError(name + ": preset format version " + std::to_string(version) +
                             " is not supported");
    const size_t header = fxMagic == fourCC("FBCh") ? kBankHeader : kProgramHeader;
    if (file.size() < header) throw StateFileError(name + ": preset file ends inside its header");
    const uint32_t chunkSize = be32(file.data() + header - 4);
    // Comparing with the bytes left, rather than adding header and chunkSize, cannot overflow; the
    // test above guarantees that the subtraction does not wrap. Bytes after the declared chunk are
    // not copied.
    if (chunkSize > file.size() - header)
        throw StateFileError(name + ": declares a chunk of " + std::to_string(chunkSize) +
                             " bytes but holds " + std::to_string(file.size() - header) +
                             " (truncated file)");
    std::vector<uint8_t> chunk(file.begin() + long(header),
                               file.begin() + long(header + chunkSize));
    checkStateChunk(chunk.data(), chunk.size(), name);
    return chunk;
}

// Walks the chunk one word at a time, with `i` as the index of the next unread word. Returning
// normally means the chunk was accepted; the only way out of the loop without an exception is an
// end tag on the last word.
void checkStateChunk(const uint8_t* chunk, size_t size, const std::string& name)
{
    // Always throws, so the code after a call to it may rely on the condition it tested.
    auto damaged = [&](size_t at, const std::string& what) {
        throw StateFileError(name + ": damaged state chunk at byte " + std::to_string(at) + ": " +
                             what);
    };
    if (size > kMaxChunk)
        throw StateFileError(name + ": " + std::to_string(size) +
                             " bytes is larger than any VELNOR state");
    // The size test must stand first, since le32 reads four bytes. Tags are compared by bit
    // pattern, not as floats.
    if (size < 4 || le32(chunk) != bits(kTagStart))
        throw StateFileError(name + ": not a VELNOR state (no start tag)");
    if (size % 4 != 0) damaged(size - size % 4, "length is not a whole number of floats");
    const size_t count = size / 4;
    size_t i = 1;
    // Has to run before words are read or skipped. That keeps `i` from passing `count`, so the
    // unsigned subtraction cannot wrap.
    auto need = [&](size_t n, const char* item) {
        if (count - i < n) damaged(i * 4, std::string(item) + " is cut off by the end of the data");
    };
    // Reads one character per float up to and including the zero that ends the text. With a limit
    // of 3, three characters and the zero pass, and a fourth character is refused. An empty text
    // is just the zero.
    auto text = [&](size_t limit, const char* item) {
        for (size_t k = 0;; ++k) {
            need(1, item);
            const float f = floatOf(le32(chunk + 4 * i));
            if (!isWholeNumberIn(f, kLowestCharacter, kHighestCharacter))
                damaged(i * 4, std::string(item) + " holds a value that is no character");
            ++i;
            if (f == 0.0f) return;
            if (k + 1 > limit)
                damaged(i * 4, std::string(item) + " is longer than " + std::to_string(limit) +
                                   " characters");
        }
    };
    while (true) {
        need(1, "the end tag");
        const uint32_t tag = le32(chunk + 4 * i);
        // Kept before `i` moves on, so that the message about an unknown item gives the offset of
        // the tag itself.
        const size_t at = i * 4;
        ++i;
        switch (tag) {
        case bits(kTagEnd):
            if (i != count)
                damaged(i * 4, std::to_string((count - i) * 4) + " bytes after the end tag");
            return;
        // Checks that all the channels' floats are present, then tests each one; the loop leaves
        // `i` on the word after the last. The message counts channels from 1.
        case bits(kTagChannelPrograms):
            need(kNumChannels, "the channel programs");
            for (int c = 0; c < kNumChannels; ++c, ++i)
                if (!isWholeNumberIn(floatOf(le32(chunk + 4 * i)), 0.0f, kHighestProgram))
                    damaged(i * 4,
                            "channel " + std::to_string(c + 1) + " has no program number 0..127");
            break;
        case bits(kTagProgramIndex):
            need(1, "a program number");
            if (!isWholeNumberIn(floatOf(le32(chunk + 4 * i)), 0.0f, kHighestProgram))
                damaged(i * 4, "program number outside 0..127");
            ++i;
            break;
        case bits(kTagName):
            text(kNameLimit, "a program name");
            break;
        case bits(kTagVolume):
        case bits(kTagArp):
        case bits(kTagPitch):
        case bits(kTagWave):
            text(kTextLimit, "an envelope text");
            break;
        // For this tag, the gain and the multi flags only the presence of the payload is checked;
        // the values are stepped over.
        case bits(kTagTickRate):
            need(1, "the tick rate");
            ++i;
            break;
        case bits(kTagGain):
            need(1, "the gain");
            ++i;
            break;
        case bits(kTagMulti):
            need(kNumChannels, "the multi flags");
            i += kNumChannels;
            break;
        // Carries no payload, so a further start tag is simply passed over.
        case bits(kTagStart):
            break;
        default:
            damaged(at, "unknown item");
            break;
        }
    }
}

// A null pointer leaves its setting out. With both given the result is five words, 20 bytes; with
// neither it is the end tag alone. No start tag is written, so checkStateChunk would refuse this
// chunk: it is for the effect, not for a state file.
std::vector<uint8_t> settingsChunk(const float* tickRate, const float* gain)
{
    std::vector<uint8_t> out;
    auto put = [&](uint32_t bits) {
        // Lowest byte first, the order le32 reads, whatever the byte order of the machine.
        for (int shift = 0; shift < 32; shift += 8) out.push_back(uint8_t(bits >> shift));
    };
    auto putFloat = [&](float f) { put(bitsOf(f)); };
    if (tickRate) {
        put(bits(kTagTickRate));
        putFloat(*tickRate);
    }
    if (gain) {
        put(bits(kTagGain));
        putFloat(*gain);
    }
    put(bits(kTagEnd));
    return out;
}

std::vector<uint8_t> readWholeFile(const std::string& path)
{
    std::vector<uint8_t> bytes;
    std::string problem;
    if (!render::readFileUpTo(path, kMaxStateFileBytes, "a VELNOR state file", bytes, problem))
        throw StateFileError(path + ": " + problem);
    return bytes;
}

} // namespace preset
