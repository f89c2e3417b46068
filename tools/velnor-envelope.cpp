// velnor-envelope: prints compiled envelopes as JSON, for the documentation's pictures and checks.
//   velnor-envelope [--pitch] TEXT...          each text compiled as the bank compiles it
//   velnor-envelope --state FILE PROGRAM...    the bank's own compiled envelopes (0-based)
// Texts compile with the end switch of a Volume, Arp or Wave envelope; --pitch gives the Pitch
// envelope's (a 0 step appended when there is no loop point).
#include "envelope/compiler.h"
#include "plugin/velnor.h"
#include "tools/render/preset_files.h"
#include "tools/render/song_render.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {

std::string quoted(const char* text)
{
    std::string s = "\"";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p == '"' || *p == '\\') {
            s += '\\';
            s += char(*p);
        } else if (*p < 32 || *p >= 127) {
            // An escape is six characters plus the terminator, so 8 bytes are enough for every
            // byte value.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", *p); // 8-bit text: Latin-1
            s += escape;
        } else {
            s += char(*p);
        }
    }
    return s + "\"";
}

std::string envelopeJson(const char* text, const CompiledEnvelope& e, const char* message)
{
    std::string steps, absolute;
    // The comma goes before each entry except the first, so a length of 0 gives two empty arrays
    // and no stray comma.
    for (int i = 0; i < e.length; ++i) {
        steps += (i ? "," : "") + std::to_string(e.steps[i]);
        absolute += (i ? "," : "") + std::to_string(int(e.absoluteFlags[i]));
    }
    return "{\"text\": " + quoted(text) + ", \"steps\": [" + steps + "], \"absolute\": [" +
           absolute + "], \"loop\": " + std::to_string(e.loopIndex) +
           ", \"explicitLoop\": " + (e.explicitLoop ? "true" : "false") +
           ", \"error\": " + (e.error ? "true" : "false") +
           ", \"message\": " + (message ? quoted(message) : "null") + "}";
}

// The --pitch switch acts from its position onward: in "A --pitch B", A compiles with the end
// switch and B without it.
int printTexts(int argc, char** argv, int first)
{
    bool pitch = false;
    std::printf("[");
    // Turns into a comma only once an object has been printed. Testing i > first instead would put
    // a comma before the first object when --pitch leads the arguments.
    const char* separator = "\n";
    for (int i = first; i < argc; ++i) {
        if (std::strcmp(argv[i], "--pitch") == 0) {
            pitch = true;
            continue;
        }
        // One object serves all the texts, so each result has to be turned into JSON before the
        // next compile.
        static CompiledEnvelope e; // 10 KB: not on the stack
        const char* message = compileEnvelope(argv[i], e, !pitch);
        std::printf("%s  %s", separator, envelopeJson(argv[i], e, message).c_str());
        separator = ",\n";
    }
    std::printf("\n]\n");
    return 0;
}

int printBank(const char* path, int argc, char** argv, int first)
{
    render::PluginHost host(44100, 512);
    // The host has to exist before this step, because the effect's uniqueID goes into reading the
    // state file.
    const std::vector<uint8_t> chunk =
        preset::chunkFromStateFile(preset::readWholeFile(path), host.effect()->uniqueID, path);
    // The flag is false for a file holding a single Program and true for the other kinds.
    host.setChunk(chunk, preset::stateFileKindOf(path) != preset::StateFileKind::Program);
    const ProgramBank& bank = host.plugin().bank;
    static const char* const kKinds[kNumEnvelopeKinds] = {"volume", "arp", "pitch", "wave"};
    std::printf("[");
    for (int i = first; i < argc; ++i) {
        char* end = nullptr;
        const long p = std::strtol(argv[i], &end, 10);
        // Three checks are needed because strtol reports little itself: an empty argument would
        // read as 0, "12x" stops with end on the x, and -1 or 128 parse well but lie outside the
        // bank.
        if (*argv[i] == 0 || *end != 0 || p < 0 || p >= kNumPrograms)
            throw std::runtime_error(std::string("not a program number 0..127: ") + argv[i]);
        std::printf("%s\n  {\"program\": %ld, \"name\": %s", i > first ? "," : "", p,
                    quoted(bank.programName[p]).c_str());
        // The index k selects the label, the text and the compiled envelope alike, so kKinds must
        // keep the bank's order of kinds. Nothing is compiled here, so the message is null.
        for (int k = 0; k < kNumEnvelopeKinds; ++k)
            std::printf(
                ",\n   \"%s\": %s", kKinds[k],
                envelopeJson(bank.text(int(p), k), bank.envelopes[p][k].read(), nullptr).c_str());
        std::printf("}");
    }
    std::printf("\n]\n");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The count is tested first, so argv[1] is read only when it exists. Missing arguments exit
    // with 2, a request for help with 0.
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
        std::printf("usage: velnor-envelope [--pitch] TEXT...\n"
                    "       velnor-envelope --state FILE PROGRAM...\n"
                    "Prints the compiled envelopes as JSON: steps, absolute flags, loop index,\n"
                    "explicit loop, error flag and the compiler's message.\n");
        return argc < 2 ? 2 : 0;
    }
    try {
        if (std::strcmp(argv[1], "--state") == 0) {
            if (argc < 3) throw std::runtime_error("--state needs a file");
            return printBank(argv[2], argc, argv, 3);
        }
        return printTexts(argc, argv, 1);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velnor-envelope: %s\n", e.what());
        return 1;
    }
}
