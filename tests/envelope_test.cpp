#include "envelope/compiler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Compiled {
    std::vector<int32_t> steps;
    std::vector<int> flags;
    int32_t loopIndex;
    int explicitLoop;
    int error;
    std::string message; // empty for no message
};

// Compiles into an envelope pre-filled with junk so that a field the compiler forgets shows up.
Compiled compile(const char* text, bool hold, CompiledEnvelope* reuse = nullptr)
{
    auto owned = std::make_unique<CompiledEnvelope>();
    CompiledEnvelope& e = reuse ? *reuse : *owned;
    if (!reuse) {
        std::memset(&e, 0xA5, sizeof e);
    }
    const char* message = compileEnvelope(text, e, hold);
    Compiled out;
    EXPECT_GE(e.length, 1) << text;
    EXPECT_LE(e.length, kMaxEnvelopeSteps) << text;
    const int n = e.length >= 1 && e.length <= kMaxEnvelopeSteps ? e.length : 0;
    for (int i = 0; i < n; ++i) {
        out.steps.push_back(e.steps[i]);
        out.flags.push_back(e.absoluteFlags[i]);
    }
    out.loopIndex = e.loopIndex;
    out.explicitLoop = e.explicitLoop;
    out.error = e.error;
    out.message = message ? message : "";
    return out;
}

std::vector<int32_t> repeated(int32_t value, int count)
{
    return std::vector<int32_t>(count, value);
}

std::vector<int32_t> concat(std::vector<int32_t> a, const std::vector<int32_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Example {
    const char* text;
    bool hold;
    std::vector<int32_t> steps;
    std::vector<int> flags; // empty: all clear
    int32_t loopIndex;
    int explicitLoop;
};

const Example kExamples[] = {
    {"4", true, {4}, {}, 0, 0},
    {"0", false, {0, 0}, {}, 1, 0},
    {"8*3 0", true, {8, 8, 8, 0}, {}, 3, 0},
    {"8 8 8 0 8 0", true, {8, 8, 8, 0, 8, 0}, {}, 5, 0},
    {"0*16 x4 | 8 -8",
     false,
     concat(concat(repeated(0, 16), repeated(8, 4)), repeated(-8, 4)),
     {},
     16,
     1},
    {"#64 -12 0", true, {64, -12, 0}, {1, 0, 0}, 2, 0},
    {"| -800", false, {-800}, {}, 0, 1},
    {"4 0 4 0 4 0 4 0", true, {4, 0, 4, 0, 4, 0, 4, 0}, {}, 7, 0},
    {"5*0", true, {5, 5}, {}, 1, 0},
    {"5*1", true, {5, 5}, {}, 1, 0},
    {"5*2", true, {5, 5}, {}, 1, 0},
    {"5*3", true, {5, 5, 5}, {}, 2, 0},
    {"x2 5*3", true, repeated(5, 6), {}, 5, 0},
    {"*3", true, {0, 0}, {}, 1, 0},
    {"1 #64*3", true, {1, 64, 64, 64}, {0, 1, 0, 0}, 3, 0},
    {"x2 #5", true, {5, 5}, {1, 1}, 1, 0},
    {"1 2 |", true, {1, 2}, {}, 1, 1},
    {"| 1 2", true, {1, 2}, {}, 0, 1},
    {"1 l 2", true, {1, 2}, {}, 1, 1},
    {"1|2", true, {1, 2}, {}, 1, 1},
    {"1L2", true, {1, 2}, {}, 1, 1},
    {"x0 5", true, {5}, {}, 0, 0},
    {"X3 5", true, {5, 5, 5}, {}, 2, 0},
    {"05", true, {5}, {}, 0, 0},
    {"40000", true, {32768}, {}, 0, 0},
    {"32769", true, {32768}, {}, 0, 0},
    {"32768 -32768", true, {32768, -32768}, {}, 1, 0},
    {"-40000", true, {-32768}, {}, 0, 0},
    {"4294967296", true, {0}, {}, 0, 0},
    {"3000000000", true, {-32768}, {}, 0, 0},
    {"-3000000000", true, {32768}, {}, 0, 0},
    {"-2147483648", true, {-32768}, {}, 0, 0},
    // Repeat counts wrap like values: 4294967299 reads as 3, 4000000000 as a negative count.
    {"5*4294967299", true, {5, 5, 5}, {}, 2, 0},
    {"5*4000000000", true, {5, 5}, {}, 1, 0},
    {"x4294967298 5", true, {5, 5}, {}, 1, 0},
    {"   7   ", true, {7}, {}, 0, 0},
    // Numbers end at control characters and the upper half without consuming them, and the
    // next token then begins with that character.
    {"x4|8", true, repeated(8, 4), {}, 0, 1},
    {"2 x2 *3", true, {2, 2, 2, 2, 2}, {}, 4, 0},
    {"3 |", false, {3}, {}, 0, 1},
};

TEST(EnvelopeCompiler, WorkedExamples)
{
    for (const Example& ex : kExamples) {
        SCOPED_TRACE(std::string("text \"") + ex.text + "\" hold " + (ex.hold ? "set" : "clear"));
        const Compiled c = compile(ex.text, ex.hold);
        EXPECT_EQ(c.error, 0);
        EXPECT_EQ(c.message, "");
        EXPECT_EQ(c.steps, ex.steps);
        const std::vector<int> flags =
            ex.flags.empty() ? std::vector<int>(ex.steps.size(), 0) : ex.flags;
        EXPECT_EQ(c.flags, flags);
        EXPECT_EQ(c.loopIndex, ex.loopIndex);
        EXPECT_EQ(c.explicitLoop, ex.explicitLoop);
    }
}

struct Failure {
    std::string text;
    bool hold;
    const char* message; // "" for a failure without a message
};

const Failure kFailures[] = {
    {"0*2048", false, "Compiled envelope data is too long"},
    {"0*2048 0", true, "Compiled envelope data is too long"},
    {"0*2048 0", false, "Compiled envelope data is too long"},
    {"x2048 5 5", true, "Compiled envelope data is too long"},
    {"x2048 5 5", false, "Compiled envelope data is too long"},
    {"x2147483647 5", true, "Compiled envelope data is too long"},
    {"x2147483647 5*2147483647", true, "Compiled envelope data is too long"},
    {"x2 5*2147483647", true, "Compiled envelope data is too long"},
    {"5*2*3", true, "More than one repeat"},
    {"5*2 x2 *3", true, "More than one repeat"},
    {"5*2|*3", true, "More than one repeat"},
    {"*2 *2", true, "More than one repeat"},
    {"1 | 2 | 3", true, "Loop point redefinition"},
    {"||", true, "Loop point redefinition"},
    {"1 l 2 L", true, "Loop point redefinition"},
    {"- 5", true, "Prefix is not followed by a number"},
    {"-", true, "Prefix is not followed by a number"},
    {"x-1", true, "Prefix is not followed by a number"},
    {"5 * 3", true, "Prefix is not followed by a number"},
    {"#", true, "Prefix is not followed by a number"},
    {"#-3", true, "Prefix is not followed by a number"},
    {"X", true, "Prefix is not followed by a number"},
    {"5-3", true, "Unexpected character while parsing a number"},
    {"5a", true, "Unexpected character while parsing a number"},
    {"5x2", true, "Unexpected character while parsing a number"},
    {"5#2", true, "Unexpected character while parsing a number"},
    {"5.5", true, "Unexpected character while parsing a number"},
    {"x4a", true, "Unexpected character while parsing a number"},
    {"a", true, "Unexpected character while parsing string"},
    {"\t5", true, "Unexpected character while parsing string"},
    {"5\t6", true, "Unexpected character while parsing string"},
    {"5 \xE9", true, "Unexpected character while parsing string"},
    {"5\xE9", true, "Unexpected character while parsing string"},
    {"5 .", true, "Unexpected character while parsing string"},
    {"", true, ""},
    {"", false, ""},
    {"   ", true, ""},
    {"|", true, ""},
    {"|", false, ""},
    {"x4", true, ""},
    {"x4 | x2", false, ""},
};

TEST(EnvelopeCompiler, FailuresLeaveOnePlainZeroStep)
{
    for (const Failure& f : kFailures) {
        SCOPED_TRACE("text \"" + f.text + "\" hold " + (f.hold ? "set" : "clear"));
        const Compiled c = compile(f.text.c_str(), f.hold);
        EXPECT_EQ(c.message, f.message);
        EXPECT_EQ(c.error, 1);
        EXPECT_EQ(c.steps, std::vector<int32_t>{0});
        EXPECT_EQ(c.flags, std::vector<int>{0});
        EXPECT_EQ(c.loopIndex, 0);
        EXPECT_EQ(c.explicitLoop, 0);
    }
}

TEST(EnvelopeCompiler, PendingNumberErrorWaitsAndLaterFailureReplacesIt)
{
    // The pending message is only reported at the end: tokens after it are still read, and a
    // failure that ends compilation at once wins over it.
    EXPECT_EQ(compile("5a 1 | 2 | 3", true).message, "Loop point redefinition");
    EXPECT_EQ(compile("5a *2*2", true).message, "More than one repeat");
    EXPECT_EQ(compile("5a x", true).message, "Prefix is not followed by a number");
    EXPECT_EQ(compile("5a 1 2 3", true).message, "Unexpected character while parsing a number");
    // Only loop marks and step lengths after the error: the pending message still wins over
    // the silent empty failure.
    EXPECT_EQ(compile("x2a", true).message, "Unexpected character while parsing a number");
}

TEST(EnvelopeCompiler, FullTableAtTheLimit)
{
    const Compiled held = compile("0*2048", true);
    EXPECT_EQ(held.error, 0);
    EXPECT_EQ(held.steps.size(), 2048u);
    EXPECT_EQ(held.loopIndex, 2047);

    const Compiled appended = compile("7*2047", false);
    EXPECT_EQ(appended.error, 0);
    ASSERT_EQ(appended.steps.size(), 2048u);
    EXPECT_EQ(appended.steps[2046], 7);
    EXPECT_EQ(appended.steps[2047], 0);
    EXPECT_EQ(appended.loopIndex, 2047);

    // A loop point suppresses the appended 0, so the full table fits even with the switch clear.
    const Compiled looped = compile("| 0*2048", false);
    EXPECT_EQ(looped.error, 0);
    EXPECT_EQ(looped.steps.size(), 2048u);
    EXPECT_EQ(looped.loopIndex, 0);

    // A loop mark after the 2048th step loops on the last step.
    const Compiled lateLoop = compile("1*2048 |", true);
    EXPECT_EQ(lateLoop.error, 0);
    EXPECT_EQ(lateLoop.loopIndex, 2047);
    EXPECT_EQ(lateLoop.explicitLoop, 1);
}

TEST(EnvelopeCompiler, RecompileRewritesEveryFieldInUse)
{
    auto e = std::make_unique<CompiledEnvelope>();
    std::memset(e.get(), 0, sizeof *e);

    // A failure after a flagged step must not leave that flag behind.
    compile("#64 -12 0", true, e.get());
    ASSERT_EQ(e->absoluteFlags[0], 1);
    EXPECT_STREQ(compileEnvelope("#64 1 2 | |", *e, true), "Loop point redefinition");
    EXPECT_EQ(e->absoluteFlags[0], 0);
    EXPECT_EQ(e->steps[0], 0);

    // The Arp text "#64 -12 0" recompiled as "5 -12 0" leaves step 0 plain.
    compile("#64 -12 0", true, e.get());
    const Compiled c = compile("5 -12 0", true, e.get());
    EXPECT_EQ(c.flags, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(c.steps, (std::vector<int32_t>{5, -12, 0}));

    // A loop set by one compilation does not survive into the next.
    compile("1 | 2 3", true, e.get());
    const Compiled plain = compile("1 2 3", true, e.get());
    EXPECT_EQ(plain.explicitLoop, 0);
    EXPECT_EQ(plain.loopIndex, 2);

    // Error clears again after a failure.
    compile("a", true, e.get());
    EXPECT_EQ(compile("9", true, e.get()).error, 0);
}

TEST(EnvelopeCompiler, NeverReadsPastTheTerminator)
{
    // Each text sits at the very end of a buffer that holds nothing after its terminator; under
    // the address sanitizer any read beyond it is reported.
    const char* texts[] = {"5", "-", "#", "x", "*", "5*", "12345678901234567890", "5a", "|"};
    for (const char* t : texts) {
        const size_t n = std::strlen(t) + 1;
        std::unique_ptr<char[]> buffer(new char[n]);
        std::memcpy(buffer.get(), t, n);
        auto e = std::make_unique<CompiledEnvelope>();
        compileEnvelope(buffer.get(), *e, false);
        EXPECT_GE(e->length, 1) << t;
    }
}

} // namespace
