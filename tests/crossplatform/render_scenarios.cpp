// Renders a fixed set of seeded scenes through the whole effect and prints, per scene, the
// frame count and a SHA-256 of the float bytes of both outputs. The native and the Windows
// builds must print the same lines: the sound engine's arithmetic is the same on both.
//
//   render_scenarios [--out FILE] [--raw DIR]
//     --out FILE  also write the lines to FILE
//     --raw DIR   also write each scene's interleaved float bytes to DIR/<scene>.f32
#include "tests/crossplatform/scenes.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Incremental SHA-256. update() takes pieces of any size, block_ keeps the unfinished 64-byte
// block and compress() folds each full one into h_. hex() pads through update() itself and so
// changes the state: call it once, last, and use a new object for the next digest.
class Sha256 {
public:
    void update(const void* data, size_t size)
    {
        const auto* p = static_cast<const unsigned char*>(data);
        length_ += size;
        // Between calls used_ is below 64, so take is at least 1 and the loop ends. With used_ =
        // 60 and 10 new bytes, the first pass takes 4 and compresses, the second stores the other
        // 6.
        while (size > 0) {
            const size_t take = std::min(size, sizeof block_ - used_);
            std::memcpy(block_ + used_, p, take);
            used_ += take;
            p += take;
            size -= take;
            if (used_ == sizeof block_) {
                compress();
                used_ = 0;
            }
        }
    }

    std::string hex()
    {
        // Taken before the padding, because update() counts the padding bytes in length_ too.
        const uint64_t bits = length_ * 8;
        const unsigned char pad = 0x80;
        update(&pad, 1);
        // Zeros run up to byte 56, which leaves 8 for the length. "abc" gives 3 bytes, the 0x80
        // and 52 zeros. If the 0x80 ends beyond byte 56, the zeros fill this block and go on into
        // another.
        const unsigned char zero = 0;
        while (used_ != 56) update(&zero, 1);
        unsigned char tail[8];
        // Highest byte first: for "abc" bits is 24, so the tail is seven zeros and 0x18. These 8
        // bytes complete the block, so update() compresses it and h_ is final.
        for (int i = 0; i < 8; ++i) tail[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
        update(tail, 8);
        std::string out;
        char digits[9];
        for (uint32_t word : h_) {
            // The fixed width keeps leading zeros; without it a digest could be shorter than 64
            // digits.
            std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(word));
            out += digits;
        }
        return out;
    }

private:
    // n must be 1 to 31, since a shift by 32 is undefined.
    static uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

    void compress()
    {
        static constexpr uint32_t k[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
            0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
            0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
            0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
            0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
            0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
            0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
            0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
            0xc67178f2};
        uint32_t w[64];
        // Shifts build the big-endian words, so the machine's own byte order does not matter.
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t{block_[4 * i]} << 24 | uint32_t{block_[4 * i + 1]} << 16 |
                   uint32_t{block_[4 * i + 2]} << 8 | uint32_t{block_[4 * i + 3]};
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            // These sums must wrap modulo 2^32, which unsigned arithmetic guarantees.
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        // The rounds work on a copy because the old h_ is added to the result at the end.
        std::array<uint32_t, 8> v = h_;
        for (int i = 0; i < 64; ++i) {
            const uint32_t s1 = rotr(v[4], 6) ^ rotr(v[4], 11) ^ rotr(v[4], 25);
            const uint32_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
            const uint32_t t1 = v[7] + s1 + ch + k[i] + w[i];
            const uint32_t s0 = rotr(v[0], 2) ^ rotr(v[0], 13) ^ rotr(v[0], 22);
            const uint32_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
            const uint32_t t2 = s0 + maj;
            // The whole right side is built from the old values before v is assigned, so no
            // element is overwritten too early.
            v = {t1 + t2, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
        }
        for (int i = 0; i < 8; ++i) h_[i] += v[i];
    }

    std::array<uint32_t, 8> h_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    unsigned char block_[64]{};
    size_t used_ = 0;
    uint64_t length_ = 0;
};

struct NamedScene {
    // Starts the output line and names the raw file, so it must be unique and fit for a file name.
    const char* name;
    scenes::SceneOptions options;
};

scenes::SceneOptions scene(uint64_t seed, int32_t rate, double seconds, bool dense = false,
                           bool randomRates = false)
{
    scenes::SceneOptions o;
    o.seed = seed;
    o.sampleRate = rate;
    // The fraction is cut off: 500000 * 0.5 gives 250000. This is a minimum, since renderScene
    // finishes its last block and the printed count can be higher.
    o.frames = static_cast<int64_t>(rate * seconds);
    o.dense = dense;
    o.randomRates = randomRates;
    o.eventsPerBlock = dense ? 8 : 4;
    return o;
}

} // namespace

int main(int argc, char** argv)
{
    const char* outPath = nullptr;
    const char* rawDir = nullptr;
    for (int i = 1; i < argc; ++i) {
        // An option that comes last without its value fails this test and ends in the usage
        // message.
        if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc)
            outPath = argv[++i];
        else if (std::strcmp(argv[i], "--raw") == 0 && i + 1 < argc)
            rawDir = argv[++i];
        else {
            std::fprintf(stderr, "usage: render_scenarios [--out FILE] [--raw DIR]\n");
            return 2;
        }
    }

    // Each scene passes its own seed, so a new entry does not shift the random numbers of the
    // others. Changing a seed, rate or length changes that scene's line.
    const NamedScene list[] = {
        {"self-test", {}}, // the hash of "abc", checked against its published value
        {"random-44100", scene(1, 44100, 3)},
        {"random-48000", scene(2, 48000, 3)},
        {"random-96000", scene(3, 96000, 2)},
        {"random-192000", scene(4, 192000, 1)},
        {"random-22050", scene(5, 22050, 4)},
        {"dense-44100", scene(6, 44100, 4, true)},
        {"dense-192000", scene(7, 192000, 1, true)},
        {"rate-changes", scene(8, 44100, 4, false, true)},
        {"low-rate-1000", scene(9, 1000, 8)},
        {"clock-rate-500000", scene(10, 500000, 0.5)},
    };

    // Binary mode keeps "\n" a single byte on Windows, so the files of both builds can be compared
    // byte for byte.
    std::FILE* out = outPath ? std::fopen(outPath, "wb") : nullptr;
    if (outPath && !out) {
        std::fprintf(stderr, "render_scenarios: cannot write %s\n", outPath);
        return 1;
    }
    int status = 0;
    for (const NamedScene& s : list) {
        Sha256 hash;
        int64_t frames = 0;
        if (std::strcmp(s.name, "self-test") == 0) {
            hash.update("abc", 3);
        } else {
            std::FILE* raw = nullptr;
            if (rawDir) {
                const std::string path = std::string(rawDir) + "/" + s.name + ".f32";
                raw = std::fopen(path.c_str(), "wb");
                if (!raw) {
                    std::fprintf(stderr, "render_scenarios: cannot write %s\n", path.c_str());
                    // The scene is still rendered and hashed without its raw file; only the exit
                    // status reports the failure.
                    status = 1;
                }
            }
            // A new fixture per scene, so notes and settings do not carry over from the one
            // before.
            EffectFixture f;
            std::vector<float> interleaved;
            scenes::renderScene(f, s.options, [&](const float* l, const float* r, int32_t n) {
                // Random block sizes include 0, which adds nothing to the hash or the count.
                if (n <= 0) return;
                interleaved.resize(2 * static_cast<size_t>(n));
                for (int32_t i = 0; i < n; ++i) {
                    interleaved[2 * static_cast<size_t>(i)] = l[i];
                    interleaved[2 * static_cast<size_t>(i) + 1] = r[i];
                }
                // Little-endian on both targets; the bytes are the floats as they lie in memory.
                hash.update(interleaved.data(), interleaved.size() * sizeof(float));
                if (raw) std::fwrite(interleaved.data(), sizeof(float), interleaved.size(), raw);
                frames += n;
            });
            if (raw) std::fclose(raw);
        }
        const std::string digest = hash.hex();
        // A wrong digest sets the exit status, but the remaining scenes still run and print.
        if (std::strcmp(s.name, "self-test") == 0 &&
            digest != "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad") {
            std::fprintf(stderr, "render_scenarios: SHA-256 of \"abc\" came out wrong\n");
            status = 1;
        }
        // Room to spare: the longest name has 17 characters, the digest 64, and a count at most
        // 20.
        char line[200];
        std::snprintf(line, sizeof line, "%s frames=%lld sha256=%s\n", s.name,
                      static_cast<long long>(frames), digest.c_str());
        std::fputs(line, stdout);
        if (out) std::fputs(line, out);
    }
    // Buffered text may reach the disk only here, so a write error can first show up in fclose.
    if (out && std::fclose(out) != 0) status = 1;
    return status;
}
