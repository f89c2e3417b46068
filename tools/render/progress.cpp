/*
 * Draws a bar on standard error that rewrites its own line, at most once per change of a tenth of
 * a percent.
 */
#include "tools/render/progress.h"

#include <cstdio>
#include <utility>

namespace render {

namespace {

constexpr int kWidth = 30;
constexpr auto kQuietStart = std::chrono::milliseconds(400); // short renders draw nothing

} // namespace

ProgressBar::ProgressBar(bool enabled, int64_t total, std::string label)
    : enabled_(enabled && total > 0), total_(total), label_(std::move(label)),
      start_(std::chrono::steady_clock::now())
{
}

void ProgressBar::update(int64_t done)
{
    if (!enabled_) return;
    const int perMille = int(done * 1000 / total_);
    if (perMille == shown_) return;
    // Returns before shown_ is set, so the next call tries again once the quiet time is over.
    if (!drawn_ && std::chrono::steady_clock::now() - start_ < kQuietStart) return;
    shown_ = perMille;
    drawn_ = true;
    char bar[kWidth + 1];
    // Rounds down: 500 of 2000 frames is 250 per mille, 7 marks and "25.0%".
    const int filled = perMille * kWidth / 1000;
    for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kWidth] = 0;
    std::fprintf(stderr, "\r%s [%s] %3d.%d%%", label_.c_str(), bar, perMille / 10, perMille % 10);
    std::fflush(stderr);
}

void ProgressBar::finish()
{
    if (!drawn_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    drawn_ = false;
    enabled_ = false;
}

} // namespace render
