// The plug-in's editor object. The effect creates exactly one and keeps it for its whole life.
#pragma once

#include "vst/audioeffect.h"

#include <atomic>
#include <cstdint>

class VELNOR;

class GUI : public AEffEditor {
public:
    explicit GUI(VELNOR* effect);
    ~GUI() override;

    bool getRect(ERect** rect) override;
    bool open(void* ptr) override;
    void close() override;
    void idle() override;

    VELNOR* plugin;
    char className[32]{};
    ERect rect{0, 0, 215, 595};
    // Set from the audio thread by the program sync as well as here: whole atomic bytes.
    std::atomic<uint8_t> refreshButtons{0};
    std::atomic<uint8_t> refreshTexts{0};
};
