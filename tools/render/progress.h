// A one-line progress bar on standard error, for renders long enough to need one. Silent when
// disabled (not a terminal, or --quiet). Wall-clock time only decides when to start drawing.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace render {

class ProgressBar {
public:
    ProgressBar(bool enabled, int64_t total, std::string label);
    ~ProgressBar() { finish(); }
    void update(int64_t done);
    void finish(); // clears the line if anything was drawn

private:
    bool enabled_;
    bool drawn_ = false;
    int64_t total_;
    int shown_ = -1; // per mille last drawn
    std::string label_;
    std::chrono::steady_clock::time_point start_;
};

} // namespace render
