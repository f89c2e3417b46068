// Unsigned 128-bit arithmetic for the frame clock. Compilers for 64-bit targets have a native
// type; 32-bit ones (i686 mingw) do not, and use the portable class, which gives the same
// results modulo 2^128.
#pragma once

#include <cstdint>

namespace midi {

// The value is hi_ * 2^64 + lo_, and arithmetic wraps. A plain uint64_t converts implicitly, so it
// can be mixed into expressions; going back to int64_t is explicit because it drops the high half.
class PortableUint128 {
public:
    constexpr PortableUint128(uint64_t value = 0) : hi_(0), lo_(value) {}
    constexpr PortableUint128(uint64_t hi, uint64_t lo) : hi_(hi), lo_(lo) {}

    constexpr uint64_t high() const { return hi_; }
    constexpr uint64_t low() const { return lo_; }
    explicit constexpr operator int64_t() const { return int64_t(lo_); }

    friend constexpr bool operator==(PortableUint128 a, PortableUint128 b)
    {
        return a.hi_ == b.hi_ && a.lo_ == b.lo_;
    }
    friend constexpr bool operator<(PortableUint128 a, PortableUint128 b)
    {
        return a.hi_ < b.hi_ || (a.hi_ == b.hi_ && a.lo_ < b.lo_);
    }
    friend constexpr bool operator>(PortableUint128 a, PortableUint128 b) { return b < a; }
    friend constexpr bool operator>=(PortableUint128 a, PortableUint128 b) { return !(a < b); }

    friend constexpr PortableUint128 operator+(PortableUint128 a, PortableUint128 b)
    {
        const uint64_t lo = a.lo_ + b.lo_;
        // An unsigned sum is smaller than its operand exactly when it wrapped: 2^64 - 1 plus 1
        // leaves lo at 0 and carries 1.
        return {a.hi_ + b.hi_ + (lo < a.lo_ ? 1u : 0u), lo};
    }
    friend constexpr PortableUint128 operator-(PortableUint128 a, PortableUint128 b)
    {
        // Borrows when the low half is too small: 2^64 - 1 gives high 0 and low 2^64 - 1.
        return {a.hi_ - b.hi_ - (a.lo_ < b.lo_ ? 1u : 0u), a.lo_ - b.lo_};
    }
    friend constexpr PortableUint128 operator*(PortableUint128 a, PortableUint128 b)
    {
        PortableUint128 r = multiply64(a.lo_, b.lo_);
        // The product of the two high halves weighs 2^128 and drops out.
        r.hi_ += a.lo_ * b.hi_ + a.hi_ * b.lo_;
        return r;
    }
    // Restoring division, one quotient bit per step; d must not be 0.
    friend constexpr PortableUint128 operator/(PortableUint128 n, PortableUint128 d)
    {
        // r holds the remainder of the bits brought down so far. For 7 / 2 it reaches 1, then 3
        // twice, setting bits 1 and 0: q is 3.
        PortableUint128 q, r;
        for (int i = 127; i >= 0; --i) {
            r = {(r.hi_ << 1) | (r.lo_ >> 63), (r.lo_ << 1) | n.bit(i)};
            if (r >= d) {
                r = r - d;
                if (i >= 64)
                    q.hi_ |= uint64_t(1) << (i - 64);
                else
                    q.lo_ |= uint64_t(1) << i;
            }
        }
        return q;
    }

private:
    constexpr uint64_t bit(int i) const { return ((i >= 64 ? hi_ >> (i - 64) : lo_ >> i) & 1u); }
    static constexpr PortableUint128 multiply64(uint64_t a, uint64_t b)
    {
        const uint64_t a0 = a & 0xffffffffu, a1 = a >> 32, b0 = b & 0xffffffffu, b1 = b >> 32;
        const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
        // Three terms below 2^32 cannot overflow 64 bits; what exceeds 32 bits moves into the high
        // half.
        const uint64_t mid = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
        return {p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32), (mid << 32) | (p00 & 0xffffffffu)};
    }

    uint64_t hi_;
    uint64_t lo_;
};

#if defined(__SIZEOF_INT128__)
__extension__ typedef unsigned __int128 WideUint;
#else
using WideUint = PortableUint128;
#endif

} // namespace midi
