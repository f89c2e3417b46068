// The library's exported entry points.
#include "instrument/instrument.h"
#include "plugin/velnor.h"

#if defined(_WIN32)
#include <windows.h>

// The module instance handle, for the editor's window class and window.
HINSTANCE gModuleInstance = nullptr;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD /*reason*/, LPVOID /*reserved*/)
{
    gModuleInstance = instance;
    return TRUE;
}
#define VELNOR_EXPORT extern "C" __declspec(dllexport)
#else
#define VELNOR_EXPORT extern "C" __attribute__((visibility("default")))
#endif

VELNOR_EXPORT AEffect* VSTPluginMain(audioMasterCallback audioMaster) noexcept
{
    if (audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
    VELNOR* effect = nullptr;
    try {
        effect = createInstrument(audioMaster);
    } catch (...) { // a std::bad_alloc from a member's storage: nothing escapes to the host
        return nullptr;
    }
    if (effect == nullptr) return nullptr;
    if (!effect->constructed()) {
        delete effect;
        return nullptr;
    }
    return effect->getAeffect();
}

#if !defined(_WIN32)
// Old hosts look for `main`; the same function under a second name (Windows uses the .def file).
VELNOR_EXPORT AEffect* vstMainAlias(audioMasterCallback audioMaster) noexcept __asm__("main")
    __attribute__((alias("VSTPluginMain")));
#endif
