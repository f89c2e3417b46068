// compileEnvelope as it stood before it was split into a token reader and a step writer, kept
// as the reference that the split compiler must match on any text.
#include "envelope/compiler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace before_split {

// expectSame compares messages by their characters, so these texts have to match the compiler's
// own spelling exactly.
constexpr const char* kUnexpectedInString = "Unexpected character while parsing string";
constexpr const char* kPrefixWithoutNumber = "Prefix is not followed by a number";
constexpr const char* kUnexpectedInNumber = "Unexpected character while parsing a number";
constexpr const char* kMoreThanOneRepeat = "More than one repeat";
constexpr const char* kLoopRedefinition = "Loop point redefinition";
constexpr const char* kTooLong = "Compiled envelope data is too long";

enum class Token { Plain, Negative, Absolute, Repeat, StepLength };

// Only a to z change, whatever the locale; bytes from 128 up pass through as they are.
inline unsigned char upper(unsigned char c)
{
    return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
}
inline bool isDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// Control characters, the space and the upper half end a number without being consumed, and
// so do the tokens that may follow a value directly ("8*3", "1|2").
inline bool endsNumber(unsigned char c)
{
    // 0 is left to the caller's loop, and only 'L' is listed because the caller passes upper-cased
    // characters. 'X', '-' and '#' are absent, so "5x2" is a number error rather than two tokens.
    return (c >= 1 && c <= 32) || c >= 128 || c == '|' || c == 'L' || c == '*';
}

inline int32_t clampStep(int32_t v)
{
    if (v < kEnvelopeStepMin) return kEnvelopeStepMin;
    if (v > kEnvelopeStepMax) return kEnvelopeStepMax;
    return v;
}

// Leaves a one-step envelope of plain 0 with the error flag set. Entries after the first keep
// whatever was written before the failure, so only the first length entries mean anything.
const char* fail(CompiledEnvelope& envelope, const char* message)
{
    envelope.length = 1;
    envelope.steps[0] = 0;
    envelope.absoluteFlags[0] = 0;
    envelope.loopIndex = 0;
    envelope.explicitLoop = 0;
    envelope.error = 1;
    return message;
}

// Reads one token per pass and appends its steps at once; the loop point is settled after the last
// token. A null return isn't proof of success, since a text that yields no steps also returns
// null; envelope.error tells the two apart.
const char* compileEnvelope(const char* text, CompiledEnvelope& envelope, bool holdLastStep)
{
    envelope.length = 0;
    envelope.loopIndex = 0;
    envelope.explicitLoop = 0;
    envelope.error = 1;

    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    // Starting from 0 lets a repeat come first: "*3" writes two zeros.
    int32_t lastValue = 0;
    int32_t stepLength = 1;
    // Only a new value resets this, so a loop mark or step length between two repeats, as in
    // "5*2|*3", doesn't permit the second.
    int repeatRun = 0;
    int32_t loopPoint = -1;
    const char* pending = nullptr;

    for (;;) {
        while (*p == ' ') ++p;
        if (*p == 0) break;

        const unsigned char c = upper(*p);
        Token token;
        if (c == '|' || c == 'L') {
            if (loopPoint >= 0) return fail(envelope, kLoopRedefinition);
            // The mark refers to the next step to be written: in "1 | 2" it is 1.
            loopPoint = envelope.length;
            ++p;
            continue;
        } else if (c == '-' || c == '#' || c == '*' || c == 'X') {
            // *p isn't 0 here, so p[1] is at furthest the terminator.
            if (!isDigit(p[1])) return fail(envelope, kPrefixWithoutNumber);
            token = c == '-'   ? Token::Negative
                    : c == '#' ? Token::Absolute
                    : c == '*' ? Token::Repeat
                               : Token::StepLength;
            ++p;
        } else if (isDigit(c)) {
            token = Token::Plain;
        } else {
            return fail(envelope, kUnexpectedInString);
        }

        // Digits accumulate in unsigned 32 bits so that overflow wraps without undefined
        // behaviour; the result is read as signed.
        uint32_t digits = 0;
        while (*p != 0) {
            const unsigned char d = upper(*p);
            if (endsNumber(d)) break;
            ++p;
            if (!isDigit(d)) {
                // The offending character is consumed and the digits before it still count, so
                // reading goes on and a later immediate failure can replace this message.
                pending = kUnexpectedInNumber;
                break;
            }
            // For example, 4294967299 wraps to 3.
            digits = digits * 10u + static_cast<uint32_t>(d - '0');
        }
        const int32_t value = static_cast<int32_t>(digits);

        int64_t copies = 0;
        bool absolute = false;
        switch (token) {
        case Token::StepLength:
            stepLength = value >= 1 ? value : 1;
            break;
        case Token::Plain:
        case Token::Absolute:
            lastValue = value;
            absolute = token == Token::Absolute;
            repeatRun = 0;
            copies = stepLength;
            break;
        case Token::Negative:
            // Negating in unsigned arithmetic avoids signed overflow for the lowest int32_t value.
            lastValue = static_cast<int32_t>(0u - digits);
            repeatRun = 0;
            copies = stepLength;
            break;
        case Token::Repeat: {
            if (++repeatRun >= 2) return fail(envelope, kMoreThanOneRepeat);
            // The value token has already written one run, hence the minus 1; at least one more is
            // always added, so "5*0" gives two steps. "x2 5*3" writes 2, then 2 * 2, making 6. The
            // 64-bit types hold the largest product.
            const int64_t times = static_cast<int64_t>(value) - 1;
            copies = static_cast<int64_t>(stepLength) * (times > 1 ? times : 1);
            break;
        }
        }

        // Testing against the remaining room before writing keeps the loop below inside the
        // arrays.
        if (copies > kMaxEnvelopeSteps - envelope.length) return fail(envelope, kTooLong);
        const int32_t step = clampStep(lastValue);
        // A repeat leaves absolute false, so "#64*3" flags only its first step.
        const uint8_t flag = absolute ? 1 : 0;
        for (int64_t i = 0; i < copies; ++i) {
            envelope.steps[envelope.length] = step;
            envelope.absoluteFlags[envelope.length] = flag;
            ++envelope.length;
        }
    }

    // Tested before the empty case, so "x2a" reports its number error instead of failing silently.
    if (pending) return fail(envelope, pending);
    if (envelope.length == 0) return fail(envelope, nullptr);

    if (loopPoint >= 0) {
        envelope.explicitLoop = 1;
        // A mark after the last step has nothing to point at and falls back to that step: "1 2 |"
        // loops on index 1.
        envelope.loopIndex = loopPoint < envelope.length ? loopPoint : envelope.length - 1;
    } else {
        // Without a loop mark the envelope rests on its final step, which is an added 0 unless
        // holdLastStep is set. That 0 needs a free entry of its own.
        if (!holdLastStep) {
            if (envelope.length >= kMaxEnvelopeSteps) return fail(envelope, kTooLong);
            envelope.steps[envelope.length] = 0;
            envelope.absoluteFlags[envelope.length] = 0;
            ++envelope.length;
        }
        envelope.loopIndex = envelope.length - 1;
    }
    envelope.error = 0;
    return nullptr;
}

} // namespace before_split

namespace {

// Texts from the language's own characters and a few that it refuses, with numbers long enough
// to wrap and step lengths large enough to overflow the table.
std::string randomText(std::mt19937& rng)
{
    static const char* const kPieces[] = {
        "0", "1", "7", "9", "12", "255", "99999", "4294967", "-",    "#",     "*",     "x", "X",
        "|", "l", "L", " ", "  ", "a",   "\x01",  "\x80",    "\xff", "x2000", "*3000", "\t"};
    std::uniform_int_distribution<int> count(0, 24);
    std::uniform_int_distribution<size_t> piece(0, std::size(kPieces) - 1);
    std::string text;
    // Pieces join without separators, so "4294967" followed by "255" reads as 4294967255 and wraps
    // to -41.
    for (int n = count(rng); n > 0; --n) text += kPieces[piece(rng)];
    return text;
}

// A failed ASSERT leaves only this function, so the caller has to check for it.
void expectSame(const CompiledEnvelope& want, const char* wantMessage, const CompiledEnvelope& got,
                const char* gotMessage, const std::string& text)
{
    SCOPED_TRACE("text \"" + text + "\"");
    ASSERT_EQ(wantMessage == nullptr, gotMessage == nullptr);
    if (wantMessage) {
        ASSERT_STREQ(wantMessage, gotMessage);
    }
    ASSERT_EQ(want.error, got.error);
    ASSERT_EQ(want.length, got.length);
    ASSERT_EQ(want.loopIndex, got.loopIndex);
    ASSERT_EQ(want.explicitLoop, got.explicitLoop);
    for (int32_t i = 0; i < want.length; ++i) {
        ASSERT_EQ(want.steps[i], got.steps[i]) << "step " << i;
        ASSERT_EQ(want.absoluteFlags[i], got.absoluteFlags[i]) << "step " << i;
    }
}

} // namespace

TEST(EnvelopeCompilerSplit, MatchesTheReferenceOnRandomTexts)
{
    // Both envelopes are reused for every text, so each compilation starts on the previous one's
    // leftovers.
    auto want = std::make_unique<CompiledEnvelope>();
    auto got = std::make_unique<CompiledEnvelope>();
    // The fixed seed repeats the same texts on each run with the same standard library.
    std::mt19937 rng(20221020);
    for (int i = 0; i < 200000; ++i) {
        const std::string text = randomText(rng);
        for (bool hold : {false, true}) {
            const char* wantMessage = before_split::compileEnvelope(text.c_str(), *want, hold);
            const char* gotMessage = compileEnvelope(text.c_str(), *got, hold);
            expectSame(*want, wantMessage, *got, gotMessage, text);
            // Stops at the first differing text instead of reporting thousands.
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}
