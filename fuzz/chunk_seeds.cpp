// Writes the chunk fuzzer's seeds: a new effect's chunk, an edited one and a few damaged ones.
#include "plugin/chunk_format.h"
#include "plugin/velnor.h"
#include "tests/fake_host.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr float kIndex = chunk::kTagProgramIndex;
constexpr float kName = chunk::kTagName;
constexpr float kVolumeTag = chunk::kTagVolume;
constexpr float kChannels = chunk::kTagChannelPrograms;
constexpr float kMulti = chunk::kTagMulti;
constexpr float kEnd = chunk::kTagEnd;

// The words are copied out because getChunk answers a pointer into the effect's own buffer, which
// the next call fills again. The fresh chunk is still needed after the edited one has been taken.
std::vector<float> floatsOf(VELNOR& fx)
{
    void* data = nullptr;
    const int32_t size = fx.getChunk(&data, false);
    std::vector<float> f(static_cast<size_t>(size) / 4);
    std::memcpy(f.data(), data, f.size() * 4);
    return f;
}

// Writes the words as raw bytes, then `extra` bytes of 0x41. With extra = 3 the file length is no
// multiple of four. An empty list makes an empty file.
bool write(const std::string& dir, const char* name, const std::vector<float>& f, size_t extra = 0)
{
    std::vector<unsigned char> bytes(f.size() * 4 + extra, 0x41);
    if (!f.empty()) std::memcpy(bytes.data(), f.data(), f.size() * 4);
    const std::string path = dir + "/" + name;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // The file is closed even after a short write, and a failed close counts as failure because
    // buffered bytes may reach the disk only then.
    return std::fclose(out) == 0 && ok;
}

void putText(std::vector<float>& f, const std::string& s)
{
    // Through signed char a byte above 127 becomes the same negative number on every platform:
    // 0xE9 gives -23.
    for (char c : s) f.push_back(static_cast<float>(static_cast<signed char>(c)));
    f.push_back(0.0f);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: chunk_seeds <output directory>\n");
        return 2;
    }
    const std::string dir = argv[1];
    auto fx = std::make_unique<VELNOR>(&FakeHost::callback);
    bool ok = true;

    const std::vector<float> fresh = floatsOf(*fx);
    ok &= write(dir, "fresh", fresh);

    // Edited: high bytes, loop marks, repeats, failing texts, settings and channel programs.
    std::snprintf(fx->bank.programName[3], kProgramNameSize, "%s", "Kick \xE9\xFF");
    std::snprintf(fx->bank.volumeText[3], kEnvelopeTextSize, "%s", "x2 8*3 | 4 0");
    std::snprintf(fx->bank.arpText[3], kEnvelopeTextSize, "%s", "#64 -12 l 0*2");
    // 40000 does not fit a signed 16-bit number and -3000000000 does not fit a signed 32-bit one.
    std::snprintf(fx->bank.pitchText[3], kEnvelopeTextSize, "%s", "40000 -3000000000 |");
    std::snprintf(fx->bank.waveText[4], kEnvelopeTextSize, "%s", "5a 1 | 2 | 3");
    fx->bank.channelProgram[4].store(3);
    fx->multiMode[4].store(1);
    fx->tickRate.store(50.0f);
    fx->outputGain.store(0.25f);
    const std::vector<float> edited = floatsOf(*fx);
    ok &= write(dir, "edited", edited);

    ok &= write(dir, "no-start", std::vector<float>(fresh.begin() + 1, fresh.end()));

    // The last match wins, since a later one overwrites `cut`. The cut falls before the index item
    // of program 6, so the items of program 5 are the last ones kept.
    size_t cut = 0;
    for (size_t i = 18; i + 1 < edited.size(); ++i)
        if (edited[i] == kIndex && edited[i + 1] == 6.0f) cut = i;
    ok &= write(dir, "cut-after-5", std::vector<float>(edited.begin(), edited.begin() + cut));
    ok &= write(dir, "cut-in-text", std::vector<float>(edited.begin(), edited.begin() + cut - 3));
    ok &= write(dir, "trailing-bytes", fresh, 3);

    // Nine words stand here: the tag and eight values. The resize to 17 fills the other eight
    // channels with 5.
    std::vector<float> damaged = {
        kChannels, 1, 2, 3, 300.0f, -1, std::numeric_limits<float>::quiet_NaN(), 1e30f, 127.9f};
    damaged.resize(1 + 16, 5.0f);
    damaged.insert(damaged.end(), {kIndex, 200.0f, kName});
    putText(damaged, "dropped");
    damaged.insert(damaged.end(), {kIndex, std::numeric_limits<float>::infinity(), kVolumeTag});
    putText(damaged, "7");
    damaged.insert(damaged.end(), {kIndex, 2.0f, kName});
    putText(damaged, std::string(40, 'N'));
    // Of these characters only 65 is an ordinary letter: 256 has a zero low byte and 4294967296 is
    // one past the largest unsigned 32-bit number.
    damaged.insert(damaged.end(), {kVolumeTag, 65.0f, 256.0f, 4294967296.0f, 0.0f});
    // Three values and the 13 zeros added next make one setting for each of 16 channels.
    damaged.insert(damaged.end(), {kMulti, 0.5f, -0.0f, std::numeric_limits<float>::quiet_NaN()});
    damaged.resize(damaged.size() + 13, 0.0f);
    damaged.push_back(kEnd);
    ok &= write(dir, "damaged", damaged);

    ok &= write(dir, "empty", {});
    // A failed write does not stop the later ones; it only shows here and in the exit code.
    if (!ok) std::fprintf(stderr, "chunk_seeds: could not write into %s\n", dir.c_str());
    return ok ? 0 : 1;
}
