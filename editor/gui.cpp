#include "editor/gui.h"

#include "plugin/velnor.h"

#include <cstdio>

GUI::GUI(VELNOR* effect) : AEffEditor(effect), plugin(effect)
{
    std::snprintf(className, sizeof className, "KORAV%08x",
                  unsigned(reinterpret_cast<uintptr_t>(this) & 0xffffffffu));
}

GUI::~GUI() = default;

bool GUI::getRect(ERect** r)
{
    *r = &rect;
    return true;
}

bool GUI::open(void* ptr)
{
    AEffEditor::open(ptr);
    refreshButtons.store(1);
    refreshTexts.store(1);
    return true;
}

void GUI::close()
{
    AEffEditor::close();
}

void GUI::idle() {}
