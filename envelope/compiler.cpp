#include "envelope/compiler.h"

#include <cstdint>

// The step language (EBNF; letters in either case; spaces between items are skipped):
//
//   envelope    = { item } ;
//   item        = loop | value | negative | absolute | repeat | step-length ;
//   loop        = "|" | "L" ;            (* the loop point: before the next step; once only *)
//   value       = number ;               (* step-length steps of this value *)
//   negative    = "-" number ;           (* the same, negated *)
//   absolute    = "#" number ;           (* the same, flagged absolute *)
//   repeat      = "*" number ;           (* the last value again, number - 1 times (at least
//                                           once), each step-length long; never twice running *)
//   step-length = "X" number ;           (* how many steps each later value takes; below 1 is 1 *)
//   number      = digit { digit } ;      (* wraps modulo 2^32, read as signed *)
//
// A number ends before a control character, a space, a byte of the upper half, "|", "L" or "*";
// any other non-digit in it is consumed and fails the text, but only once the rest of the text
// has compiled (a later failure is reported first). Step values are clamped to the step range.
// Without a loop point the envelope ends in one 0 step (unless the last step is held) and loops
// on its last step.

namespace {

constexpr const char* kUnexpectedInString = "Unexpected character while parsing string";
constexpr const char* kPrefixWithoutNumber = "Prefix is not followed by a number";
constexpr const char* kUnexpectedInNumber = "Unexpected character while parsing a number";
constexpr const char* kMoreThanOneRepeat = "More than one repeat";
constexpr const char* kLoopRedefinition = "Loop point redefinition";
constexpr const char* kTooLong = "Compiled envelope data is too long";

constexpr uint32_t kDecimalBase = 10;
constexpr int32_t kShortestStepLength = 1;
constexpr int kRepeatsInARow = 2; // the first of these that fails
constexpr unsigned char kLastControlOrSpace = ' ';
constexpr unsigned char kFirstUpperHalf = 0x80;

enum class Token { Loop, Plain, Negative, Absolute, Repeat, StepLength };

struct Item {
    Token token;
    uint32_t digits; // the number, wrapped modulo 2^32 (none for Loop)
};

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
    return (c >= 1 && c <= kLastControlOrSpace) || c >= kFirstUpperHalf || c == '|' || c == 'L' ||
           c == '*';
}

inline int32_t clampStep(int32_t v)
{
    if (v < kEnvelopeStepMin) return kEnvelopeStepMin;
    if (v > kEnvelopeStepMax) return kEnvelopeStepMax;
    return v;
}

// Splits the text into items, one at a time.
class TokenReader {
public:
    explicit TokenReader(const char* text) : p_(reinterpret_cast<const unsigned char*>(text)) {}

    // The next item; false at the end of the text or on a failure (then failure() is set).
    bool next(Item& item)
    {
        while (*p_ == ' ') ++p_;
        if (*p_ == 0) return false;

        const unsigned char c = upper(*p_);
        if (c == '|' || c == 'L') {
            ++p_;
            item = {Token::Loop, 0};
            return true;
        }
        if (c == '-' || c == '#' || c == '*' || c == 'X') {
            if (!isDigit(p_[1])) return failWith(kPrefixWithoutNumber);
            item.token = c == '-'   ? Token::Negative
                         : c == '#' ? Token::Absolute
                         : c == '*' ? Token::Repeat
                                    : Token::StepLength;
            ++p_;
        } else if (isDigit(c)) {
            item.token = Token::Plain;
        } else {
            return failWith(kUnexpectedInString);
        }
        item.digits = readDigits();
        return true;
    }

    const char* failure() const { return failure_; }
    // A stray character inside a number: reported once the whole text has compiled.
    const char* pending() const { return pending_; }

private:
    bool failWith(const char* message)
    {
        failure_ = message;
        return false;
    }

    // Digits accumulate in unsigned 32 bits so that overflow wraps without undefined behaviour.
    uint32_t readDigits()
    {
        uint32_t digits = 0;
        while (*p_ != 0) {
            const unsigned char d = upper(*p_);
            if (endsNumber(d)) break;
            ++p_;
            if (!isDigit(d)) {
                pending_ = kUnexpectedInNumber;
                break;
            }
            digits = digits * kDecimalBase + static_cast<uint32_t>(d - '0');
        }
        return digits;
    }

    const unsigned char* p_;
    const char* failure_ = nullptr;
    const char* pending_ = nullptr;
};

// Turns items into steps of the envelope's table.
class StepWriter {
public:
    explicit StepWriter(CompiledEnvelope& envelope) : envelope_(envelope)
    {
        envelope_.length = 0;
        envelope_.loopIndex = 0;
        envelope_.explicitLoop = 0;
        envelope_.error = 1;
    }

    // Answers a failure message, or nullptr.
    const char* add(const Item& item)
    {
        const int32_t value = static_cast<int32_t>(item.digits);
        int64_t copies = 0;
        bool absolute = false;
        switch (item.token) {
        case Token::Loop:
            if (loopPoint_ >= 0) return kLoopRedefinition;
            loopPoint_ = envelope_.length;
            return nullptr;
        case Token::StepLength:
            stepLength_ = value >= kShortestStepLength ? value : kShortestStepLength;
            break;
        case Token::Plain:
        case Token::Absolute:
            lastValue_ = value;
            absolute = item.token == Token::Absolute;
            repeatRun_ = 0;
            copies = stepLength_;
            break;
        case Token::Negative:
            lastValue_ = static_cast<int32_t>(0u - item.digits);
            repeatRun_ = 0;
            copies = stepLength_;
            break;
        case Token::Repeat: {
            if (++repeatRun_ >= kRepeatsInARow) return kMoreThanOneRepeat;
            const int64_t times = static_cast<int64_t>(value) - 1;
            copies = static_cast<int64_t>(stepLength_) * (times > 1 ? times : 1);
            break;
        }
        }
        if (copies > kMaxEnvelopeSteps - envelope_.length) return kTooLong;
        append(clampStep(lastValue_), absolute ? 1 : 0, copies);
        return nullptr;
    }

    // Sets the loop and the closing step; answers a failure message, or nullptr.
    const char* finish(bool holdLastStep)
    {
        if (loopPoint_ >= 0) {
            envelope_.explicitLoop = 1;
            envelope_.loopIndex = loopPoint_ < envelope_.length ? loopPoint_ : envelope_.length - 1;
        } else {
            if (!holdLastStep) {
                if (envelope_.length >= kMaxEnvelopeSteps) return kTooLong;
                append(0, 0, 1);
            }
            envelope_.loopIndex = envelope_.length - 1;
        }
        envelope_.error = 0;
        return nullptr;
    }

    bool empty() const { return envelope_.length == 0; }

private:
    void append(int32_t step, uint8_t flag, int64_t copies)
    {
        for (int64_t i = 0; i < copies; ++i) {
            envelope_.steps[envelope_.length] = step;
            envelope_.absoluteFlags[envelope_.length] = flag;
            ++envelope_.length;
        }
    }

    CompiledEnvelope& envelope_;
    int32_t lastValue_ = 0;
    int32_t stepLength_ = kShortestStepLength;
    int repeatRun_ = 0;
    int32_t loopPoint_ = -1;
};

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

} // namespace

const char* compileEnvelope(const char* text, CompiledEnvelope& envelope, bool holdLastStep)
{
    TokenReader reader(text);
    StepWriter writer(envelope);
    Item item{};
    while (reader.next(item))
        if (const char* failure = writer.add(item)) return fail(envelope, failure);
    if (reader.failure()) return fail(envelope, reader.failure());
    if (reader.pending()) return fail(envelope, reader.pending());
    if (writer.empty()) return fail(envelope, nullptr);
    if (const char* failure = writer.finish(holdLastStep)) return fail(envelope, failure);
    return nullptr;
}
