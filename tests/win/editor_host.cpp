// The editor in a real window system: the plug-in DLL loaded as a host loads it, its editor
// opened in a top-level window, and everything checked through the window system (windows,
// classes, texts, rectangles, pixels) and the VST interface (the state chunk). Runs under wine
// with the null graphics driver.
//
//   editor_host.exe            the tests
//   editor_host.exe --show N   opens the editor, prints READY and keeps it up for N seconds
#include "dsp/float_bits.h"
#include "host/plugin_host.h"
#include "tests/factory_bank.h"
#include "tests/win/own_dialog.h"

#include <windows.h>

#include <commdlg.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// Client size the plug-in must report through effEditGetRect and give its window. The host window
// and the captured bitmap use the same numbers, so pixel coordinates match between them.
constexpr int kWidth = 595;
constexpr int kHeight = 215;
// Fill of the label whose box holds a text that fails. Pixels are counted by exact equality with
// it, so a slightly different shade would count as zero.
constexpr COLORREF kErrorYellow = RGB(255, 255, 128);

// The DLL loads on the first call and stays loaded until the process exits, so effects from
// different tests share one module and GetModuleHandleA can find it by name.
vsthost::PluginLibrary& library()
{
    static vsthost::PluginLibrary lib("velnor.dll");
    return lib;
}

// Empties this thread's message queue and returns without waiting, so callers that expect input to
// arrive later have to call it repeatedly.
void pump()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// Posted to the host window: the host closes the editor and the effect, as a project close or a
// timer would, from whatever message loop is running (a modal dialog's, too).
constexpr UINT kCloseEffect = WM_APP + 1;

// Declared ahead because hostClass() needs its address, while its body needs the complete
// OpenEditor.
LRESULT CALLBACK hostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

const char* hostClass()
{
    // The lambda runs once, on the first call, so the class is registered once however many host
    // windows are made.
    static const char* name = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = hostWindowProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        wc.lpszClassName = "VelnorEditorTestHost";
        RegisterClassA(&wc);
        return "VelnorEditorTestHost";
    }();
    return name;
}

// Names longer than 63 characters come back cut, as the buffer keeps room for the terminating
// zero.
std::string classOf(HWND w)
{
    char name[64] = {};
    GetClassNameA(w, name, sizeof name);
    return name;
}

// For a window of this process the text is fetched with a message to the thread that owns it. A
// call from a script thread therefore waits until the test thread handles messages, which a modal
// dialog's loop does. The 2048-byte buffer holds a full box of 1024 characters.
std::string textOf(HWND w)
{
    std::vector<char> text(2048, 0);
    GetWindowTextA(w, text.data(), int(text.size()));
    return text.data();
}

// A control's rectangle in its parent's client coordinates.
RECT rectIn(HWND parent, HWND w)
{
    // The RECT is passed as two points, its top-left and bottom-right corners, so both are moved
    // from screen to client coordinates in one call.
    RECT r;
    GetWindowRect(w, &r);
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// The direct children of a window.
std::vector<HWND> childrenOf(HWND parent)
{
    struct Walk {
        HWND parent;
        std::vector<HWND> found;
    } walk{parent, {}};
    // EnumChildWindows also visits the children of children, so the callback keeps a window only
    // when its immediate parent is the one asked about.
    EnumChildWindows(
        parent,
        [](HWND w, LPARAM p) CALLBACK -> BOOL {
            auto* state = reinterpret_cast<Walk*>(p);
            if (GetParent(w) == state->parent) state->found.push_back(w);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&walk));
    return walk.found;
}

// Everything the state chunk says about the programs.
struct ChunkState {
    // Turns true only after the last section has been read; the early returns leave it false, with
    // whatever was filled in so far.
    bool ok = false;
    int channelProgram[16] = {};
    std::map<int, std::vector<std::string>> programs; // name, Volume, Arp, Pitch, Wave
    int multi[16] = {};
};

// Asks the effect for its state and walks it as an array of 32-bit floats: two header words,
// sixteen channel programs, a run of program records, then sixteen Multi flags behind a marker.
// Numbers are stored as float values, whereas markers are compared by their bit patterns.
ChunkState readChunk(vsthost::Instance& fx)
{
    ChunkState s;
    void* data = nullptr;
    const intptr_t bytes = fx.dispatch(effGetChunk, 0, 0, &data);
    if (!data || bytes < 8) return s;
    // The copy gives properly aligned floats that no longer depend on the effect's own buffer. Up
    // to three trailing bytes that do not fill a float are dropped.
    std::vector<float> v(size_t(bytes) / 4);
    std::memcpy(v.data(), data, v.size() * 4);
    size_t i = 0;
    // A text takes one float per character and ends at a zero, which is stepped over so that the
    // index lands on the next item. The floats 75, 105, 0 give "Ki" and move the index by three.
    auto text = [&] {
        std::string t;
        while (i < v.size() && v[i] != 0.0f) t += char(int(v[i++]) & 0xff);
        ++i;
        return t;
    };
    if (bitsOf(v[i++]) != 0x4D03520C || bitsOf(v[i++]) != 0x4D0F4A85) return s;
    for (int c = 0; c < 16; ++c) s.channelProgram[c] = int(v[i++]);
    // Each record begins with the marker and the program's number, followed by five fields. The
    // loop ends at the first word that is not the marker, so the number of programs is not fixed
    // here.
    while (i < v.size() && bitsOf(v[i]) == 0x4D0F3E95) {
        const int p = int(v[i + 1]);
        i += 2;
        // Indexing the map creates the entry. The fields are appended in stored order, which is
        // why tests read Volume as [1] and Pitch as [3].
        std::vector<std::string>& fields = s.programs[p];
        for (int f = 0; f < 5; ++f) {
            ++i; // the field's tag
            fields.push_back(text());
        }
    }
    while (i < v.size() && bitsOf(v[i]) != 0x4D093E6D) ++i;
    // Here i stands on the marker and the flags occupy i + 1 to i + 16, so the last index has to
    // be below the size. A marker that was not found leaves i at the size and fails the same test.
    if (i + 16 >= v.size()) return s;
    ++i;
    for (int c = 0; c < 16; ++c) s.multi[c] = int(v[i++]);
    s.ok = true;
    return s;
}

// One effect whose editor is open in its own top-level window.
class OpenEditor {
public:
    // When the effect cannot be created, host and editor stay null; tests notice this by checking
    // editor before they go on.
    explicit OpenEditor(int left = 40, int top = 40, DWORD frameStyle = WS_OVERLAPPEDWINDOW)
    {
        AEffect* e = library().ok() ? library().entry()(&vsthost::Host::callback) : nullptr;
        fx = std::make_unique<vsthost::Instance>(e);
        if (!*fx) return;
        fx->start(44100.0f, 512);
        // The wanted rectangle is the client area. AdjustWindowRect grows it by the borders and
        // caption of the frame style, so the editor fits exactly whatever frame is used.
        RECT frame{0, 0, kWidth, kHeight};
        AdjustWindowRect(&frame, frameStyle, FALSE);
        host = CreateWindowExA(0, hostClass(), "editor test host", frameStyle | WS_VISIBLE, left,
                               top, frame.right - frame.left, frame.bottom - frame.top, nullptr,
                               nullptr, GetModuleHandleA(nullptr), nullptr);
        // Lets hostWindowProc find this object when kCloseEffect arrives. The window holds the raw
        // address, so the object must stay where it is for as long as the window exists.
        SetWindowLongPtrA(host, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        open();
    }
    // Takes things down in a host's order: editor, processing, effect, and the parent window last.
    // The final pump clears messages that the destruction left in the queue.
    ~OpenEditor()
    {
        if (*fx) {
            if (editor) fx->dispatch(effEditClose);
            fx->stop();
            fx->close();
        }
        if (host) DestroyWindow(host);
        pump();
    }

    void open()
    {
        fx->dispatch(effEditOpen, 0, 0, host);
        // The host window has no children of its own, so its first child is the window that
        // effEditOpen made. If the plug-in made none, editor is null and collect() leaves the map
        // empty.
        editor = GetWindow(host, GW_CHILD);
        collect();
    }
    void close()
    {
        fx->dispatch(effEditClose);
        editor = nullptr;
        // The handles die with the editor. With the map cleared, a later lookup gives null instead
        // of a stale window.
        controls.clear();
    }

    // The host's side of kCloseEffect: editor closed, processing stopped, effect closed.
    void closeEffect()
    {
        if (!*fx) return;
        fx->dispatch(effEditClose);
        // Set to null so that the destructor does not send effEditClose a second time.
        editor = nullptr;
        controls.clear();
        fx->stop();
        fx->close();
        // Set last, so a script thread that sees it true knows that the editor and the effect have
        // already been closed.
        closedByHost = true;
    }
    // Atomic because the window's thread sets it while a script thread polls it.
    std::atomic<bool> closedByHost{false};

    // The controls by their first caption ("Volume" etc. for the boxes, "ch1".. for channels).
    void collect()
    {
        // Runs only when the editor opens, so the keys are the captions of that moment. The log
        // button is still found under "Log start" after its caption has changed to "Log stop".
        controls.clear();
        if (!editor) return;
        for (HWND w : childrenOf(editor)) {
            const RECT r = rectIn(editor, w);
            const std::string cls = classOf(w);
            if (_stricmp(cls.c_str(), "edit") == 0) {
                static const char* names[] = {"Volume", "Arp", "Pitch", "Wave"};
                // The boxes have no distinguishing text at the start, so the row names them: tops
                // 50, 80, 110 and 140 give 0, 1, 2 and 3. For Pitch, (110 - 50) / 30 is 2. The
                // mask keeps the index inside the table.
                controls[names[(r.top - 50) / 30 & 3]] = w;
            } else if (_stricmp(cls.c_str(), "button") == 0 && r.top == 10) {
                // The top row is the channel row, with a button every 30 pixels from x = 110: the
                // fifth, at x = 230, gives (230 - 110) / 30 + 1 = 5.
                controls["ch" + std::to_string((r.left - 110) / 30 + 1)] = w;
            } else {
                // Labels keep their colon, so "Pitch:" is the label and "Pitch" is the edit box
                // beside it.
                controls[textOf(w)] = w;
            }
        }
    }
    HWND operator[](const std::string& name)
    {
        // The count() test comes first because plain indexing would add an empty entry for an
        // unknown name.
        return controls.count(name) ? controls[name] : nullptr;
    }

    // One turn of the host's idle loop. The editor brings boxes, captions and colours up to date
    // in effEditIdle, so tests call this before they look at the window.
    void idle()
    {
        fx->dispatch(effEditIdle);
        pump();
    }
    // The host's periodic sync: a program request runs the plug-in's program-change sync.
    void sync() { fx->dispatch(effGetProgram); }
    void click(const std::string& name)
    {
        // BM_CLICK is sent, not posted: the call returns after the button's handler has finished.
        // For the log button that includes the whole save dialog, so the dialog has to be answered
        // from another thread.
        SendMessageA((*this)[name], BM_CLICK, 0, 0);
        pump();
    }
    // The four texts joined with slashes, to be compared in one step with what factoryBoxes()
    // gives for a program.
    std::string boxes()
    {
        return textOf((*this)["Volume"]) + "/" + textOf((*this)["Arp"]) + "/" +
               textOf((*this)["Pitch"]) + "/" + textOf((*this)["Wave"]);
    }

    // The host window's pixels as drawn now (the editor sits at its client origin).
    struct Pixels {
        std::vector<uint32_t> bgra;
        int width = 0, height = 0;
        COLORREF at(int x, int y) const
        {
            const uint32_t p = bgra[size_t(y) * size_t(width) + size_t(x)];
            // A bitmap pixel has red in bits 16 to 23 and blue in the lowest byte, while COLORREF
            // has them the other way round. The error yellow is 0x00FFFF80 in the bitmap and
            // 0x0080FFFF as a COLORREF.
            return RGB((p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff);
        }
        // Right and bottom edges are exclusive, as in a Windows RECT. The rectangle must lie
        // inside the captured area, because at() does not check its coordinates.
        int count(const RECT& r, COLORREF colour) const
        {
            int n = 0;
            for (int y = r.top; y < r.bottom; ++y)
                for (int x = r.left; x < r.right; ++x) n += at(x, y) == colour;
            return n;
        }
    };
    Pixels capture()
    {
        // Forces pending painting of the host and its children to happen now, so the copy does not
        // show the state before the last change.
        RedrawWindow(host, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
        pump();
        Pixels px;
        px.width = kWidth;
        px.height = kHeight;
        HDC window = GetDC(host);
        HDC memory = CreateCompatibleDC(window);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = kWidth;
        // With a negative height the first row in memory is the top one, which the y * width + x
        // lookup in at() relies on.
        info.bmiHeader.biHeight = -kHeight; // top-down
        info.bmiHeader.biPlanes = 1;
        // Four bytes a pixel leave no padding at the end of a row, so the bitmap can be copied as
        // one block of width times height values.
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        HBITMAP dib = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ old = SelectObject(memory, dib);
        BitBlt(memory, 0, 0, kWidth, kHeight, window, 0, 0, SRCCOPY);
        // GDI may batch its drawing; the bits may be read directly only after the batch has been
        // flushed.
        GdiFlush();
        px.bgra.assign(static_cast<uint32_t*>(bits),
                       static_cast<uint32_t*>(bits) + size_t(kWidth) * kHeight);
        // A bitmap must not be deleted while it is selected into a device context, so the old one
        // goes back first. The pixels have been copied by now, as the bits vanish with the bitmap.
        SelectObject(memory, old);
        DeleteObject(dib);
        DeleteDC(memory);
        ReleaseDC(host, window);
        return px;
    }
    // A button's fill colour: inside the rounded rectangle, below the caption.
    COLORREF fill(const Pixels& px, const std::string& name)
    {
        // The rectangle is relative to the editor and the pixels to the host window. They agree
        // because the editor sits at the host's client origin.
        const RECT r = rectIn(editor, (*this)[name]);
        return px.at(r.left + 3, r.bottom - 4);
    }

    std::unique_ptr<vsthost::Instance> fx;
    HWND host = nullptr;
    HWND editor = nullptr;
    std::map<std::string, HWND> controls;
};

// Handles the posted close and leaves the rest to the system. Messages that arrive during
// CreateWindowExA come before the object's address is stored, hence the null check.
LRESULT CALLBACK hostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kCloseEffect) {
        if (auto* e = reinterpret_cast<OpenEditor*>(GetWindowLongPtrA(window, GWLP_USERDATA)))
            e->closeEffect();
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// The texts of a dialog's static controls, joined (a message box's question is one of them).
std::string staticTexts(HWND dialog)
{
    std::string all;
    for (HWND w : childrenOf(dialog))
        if (_stricmp(classOf(w).c_str(), "static") == 0) all += textOf(w) + "\n";
    return all;
}

// Waits (bounded) for this process's dialog or message box with `title` whose static texts
// contain `text` (any, when null).
HWND waitForDialog(const char* title, const char* text = nullptr)
{
    // Up to 500 tries 20 ms apart, about ten seconds, after which null tells the caller that no
    // such window appeared.
    for (int i = 0; i < 500; ++i) {
        struct Search {
            const char* title;
            const char* text;
            HWND found;
        } search{title, text, nullptr};
        EnumWindows(
            [](HWND w, LPARAM data) CALLBACK -> BOOL {
                Search& s = *reinterpret_cast<Search*>(data);
                DWORD process = 0;
                GetWindowThreadProcessId(w, &process);
                // "#32770" is the system's class for dialogs and message boxes. The title must
                // match exactly; the process check keeps out dialogs of other programs.
                if (process != GetCurrentProcessId() || !IsWindowVisible(w) ||
                    classOf(w) != "#32770" || textOf(w) != s.title)
                    return TRUE;
                // The save dialog and its replace prompt have the same title, so a caller that
                // wants the prompt has to name part of its question.
                if (s.text && staticTexts(w).find(s.text) == std::string::npos) return TRUE;
                s.found = w;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&search));
        if (search.found) return search.found;
        Sleep(20);
    }
    return nullptr;
}

// The file name is sent, so it is in place before OK follows. OK is posted because it may open a
// nested prompt: a sent message would hold the calling thread until that prompt closed, and that
// thread is the one that answers it.
void typeAndSave(HWND saveDialog, const std::string& path)
{
    SendMessageA(saveDialog, CDM_SETCONTROLTEXT, 0x47c /* cmb13 */,
                 reinterpret_cast<LPARAM>(path.c_str()));
    PostMessageA(saveDialog, WM_COMMAND, IDOK, 0);
}

// Answers the log's save dialog from another thread: types `path` into its file-name box and
// presses OK, or cancels when path is empty.

class SaveDialogAnswer {
public:
    explicit SaveDialogAnswer(std::string path) : path_(std::move(path))
    {
        // Started in the constructor body, when the members it uses already exist. The object has
        // to be created before the click, which blocks the test thread inside the dialog.
        thread_ = std::thread([this] {
            for (int i = 0; i < 500; ++i) {
                HWND dialog = findOwnDialog("Save RIR log file");
                if (dialog) {
                    // Gives the dialog time to finish setting itself up before the name is typed
                    // or the dialog is cancelled.
                    Sleep(300);
                    if (path_.empty()) {
                        PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
                    } else {
                        SendMessageA(dialog, CDM_SETCONTROLTEXT, 0x47c /* cmb13 */,
                                     reinterpret_cast<LPARAM>(path_.c_str()));
                        PostMessageA(dialog, WM_COMMAND, IDOK, 0);
                    }
                    seen = true;
                    return;
                }
                Sleep(20);
            }
        });
    }
    ~SaveDialogAnswer()
    {
        // Leaving the scope waits for the thread, so it cannot outlive the path and flag it uses.
        // Without a dialog that wait lasts about ten seconds.
        if (thread_.joinable()) thread_.join();
    }
    // Stays false when no dialog turned up within the thread's tries.
    std::atomic<bool> seen{false};

private:
    std::string path_;
    std::thread thread_;
};

// Process id, tick count and a counter together keep names apart between runs and between calls in
// one run. Wine by default maps drive Z: to the root of the Unix file system.
std::string freshPath(const char* extension)
{
    static int n = 0;
    char path[MAX_PATH];
    std::snprintf(path, sizeof path, "Z:\\tmp\\velnor_editor_%lu_%lu_%d%s", GetCurrentProcessId(),
                  GetTickCount(), ++n, extension);
    return path;
}

class EditorWindow : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so a DLL that did not load is
    // reported with its error text.
    void SetUp() override { ASSERT_TRUE(library().ok()) << library().error(); }
    vsthost::Host hostCallbacks;
};

TEST_F(EditorWindow, OpensWithTheThirtyOneControlsInPlace)
{
    OpenEditor e;
    ASSERT_TRUE(e.fx && *e.fx);
    ERect* extent = nullptr;
    ASSERT_EQ(e.fx->dispatch(effEditGetRect, 0, 0, &extent), 1);
    ASSERT_NE(extent, nullptr);
    EXPECT_EQ(extent->right - extent->left, kWidth);
    EXPECT_EQ(extent->bottom - extent->top, kHeight);

    ASSERT_NE(e.editor, nullptr);
    const std::string cls = classOf(e.editor);
    // The class name is the fixed prefix plus eight more characters.
    // TwoEffectsHaveTwoWindowClasses checks that two live effects get different names.
    EXPECT_EQ(cls.size(), 13u) << cls;
    EXPECT_EQ(cls.substr(0, 5), "KORAV");
    EXPECT_EQ(textOf(e.editor), "KORAV");
    const RECT er = rectIn(e.host, e.editor);
    EXPECT_EQ(er.left, 0);
    EXPECT_EQ(er.top, 0);
    EXPECT_EQ(er.right, kWidth);
    EXPECT_EQ(er.bottom, kHeight);
    EXPECT_EQ(DWORD(GetWindowLongA(e.editor, GWL_STYLE)) & 0x50000000u, 0x50000000u);

    struct Expected {
        const char* cls;
        std::string text;
        int x, y, w, h;
        DWORD style;
    };
    std::vector<Expected> expected = {
        {"static", "MIDI channel:", 10, 14, 100, 25, 0x50000000},
        {"static", "Volume:", 10, 54, 60, 25, 0x50000000},
        {"static", "Arp:", 10, 84, 60, 25, 0x50000000},
        {"static", "Pitch:", 10, 114, 60, 25, 0x50000000},
        {"static", "Wave:", 10, 144, 60, 25, 0x50000000},
        {"static", "Range:", 10, 184, 60, 25, 0x50000000},
        {"edit", "0", 80, 50, 505, 25, 0x50800080},
        {"edit", "0", 80, 80, 505, 25, 0x50800080},
        {"edit", "0", 80, 110, 505, 25, 0x50800080},
        {"edit", "0", 80, 140, 505, 25, 0x50800080},
        {"button", "Standard", 80, 180, 80, 24, 0x5000400B},
        {"button", "Expanded", 174, 180, 80, 24, 0x5000400B},
        {"button", "AC", 557, 180, 24, 24, 0x5000400B},
        {"button", "Log start", 473, 180, 70, 24, 0x5000400B},
        {"button", "Multi", 409, 180, 50, 24, 0x5000400B},
    };
    // Sixteen channel buttons join the fifteen controls above to make the 31 children. Button 16
    // sits at x = 110 + 30 * 15 = 560.
    for (int i = 0; i < 16; ++i)
        expected.push_back({"button", std::to_string(i + 1), 110 + 30 * i, 10, 24, 24, 0x5000400B});

    const std::vector<HWND> children = childrenOf(e.editor);
    EXPECT_EQ(children.size(), 31u);
    for (const Expected& x : expected) {
        SCOPED_TRACE(::testing::Message()
                     << x.cls << " \"" << x.text << "\" at " << x.x << "," << x.y);
        // Controls are matched by their top-left corner, since texts are not unique: all four
        // boxes start with "0".
        HWND found = nullptr;
        for (HWND w : children) {
            const RECT r = rectIn(e.editor, w);
            if (r.left == x.x && r.top == x.y) found = w;
        }
        ASSERT_NE(found, nullptr);
        const RECT r = rectIn(e.editor, found);
        EXPECT_EQ(r.right - r.left, x.w);
        EXPECT_EQ(r.bottom - r.top, x.h);
        EXPECT_EQ(_stricmp(classOf(found).c_str(), x.cls), 0) << classOf(found);
        EXPECT_EQ(textOf(found), x.text);
        const DWORD style = DWORD(GetWindowLongA(found, GWL_STYLE));
        if (std::strcmp(x.cls, "edit") == 0) {
            // The edit control takes the WS_BORDER bit over and draws its border itself.
            EXPECT_EQ(style & (x.style & ~DWORD(WS_BORDER)), x.style & ~DWORD(WS_BORDER));
            EXPECT_EQ(SendMessageA(found, EM_GETLIMITTEXT, 0, 0), 1024);
        } else {
            EXPECT_EQ(style & x.style, x.style);
        }
        EXPECT_EQ(GetDlgCtrlID(found), 0);
    }

    e.idle(); // the first idle loads program 0 and keeps the caption
    EXPECT_EQ(e.boxes(), factoryBoxes(0));
    EXPECT_EQ(textOf(e["Log start"]), "Log start");
}

TEST_F(EditorWindow, ChannelAndModeButtonsChangeTheStateAndTheColours)
{
    OpenEditor e;
    ASSERT_NE(e.editor, nullptr);
    e.idle();
    const COLORREF face = GetSysColor(COLOR_BTNFACE), shadow = GetSysColor(COLOR_BTNSHADOW);
    // A selected button is told from an unselected one by these two colours, so the checks below
    // mean nothing if the system theme makes them equal.
    ASSERT_NE(face, shadow);

    OpenEditor::Pixels px = e.capture();
    EXPECT_EQ(e.fill(px, "ch1"), shadow);
    EXPECT_EQ(e.fill(px, "ch5"), face);
    EXPECT_EQ(e.fill(px, "Expanded"), shadow); // the start range
    EXPECT_EQ(e.fill(px, "Standard"), face);
    EXPECT_EQ(e.fill(px, "Log start"), face);

    // Channel 5 through real mouse input, then give it program 3 from the host.
    SetForegroundWindow(e.host);
    RECT r;
    GetWindowRect(e["ch5"], &r);
    const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    INPUT in[3] = {};
    for (INPUT& i : in) {
        i.type = INPUT_MOUSE;
        // Absolute mouse input spans the screen as 0 to 65535, so pixel 0 maps to 0 and the last
        // pixel to 65535. On a screen 1024 wide, a button centred at 600 gives 600 * 65535 / 1023
        // = 38436.
        i.mi.dx = ((r.left + r.right) / 2) * 65535 / (sw - 1);
        i.mi.dy = ((r.top + r.bottom) / 2) * 65535 / (sh - 1);
    }
    in[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    in[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_ABSOLUTE;
    in[2].mi.dwFlags = MOUSEEVENTF_LEFTUP | MOUSEEVENTF_ABSOLUTE;
    ASSERT_EQ(SendInput(3, in, sizeof(INPUT)), 3u);
    // Injected input reaches the queue asynchronously, so messages are pumped for about half a
    // second instead of once.
    for (int i = 0; i < 50; ++i) {
        pump();
        Sleep(10);
    }
    // The program goes to the channel selected in the editor. The chunk read below shows it at
    // index 4, channel 5, while channel 1 keeps program 0.
    e.fx->dispatch(effSetProgram, 0, 3);
    e.sync();
    e.idle();
    EXPECT_EQ(e.boxes(), factoryBoxes(3)); // "Kick", now on channel 5
    ChunkState chunk = readChunk(*e.fx);
    ASSERT_TRUE(chunk.ok);
    EXPECT_EQ(chunk.channelProgram[4], 3);
    EXPECT_EQ(chunk.channelProgram[0], 0);
    px = e.capture();
    EXPECT_EQ(e.fill(px, "ch5"), shadow);
    EXPECT_EQ(e.fill(px, "ch1"), face);

    e.click("ch1");
    e.idle();
    EXPECT_EQ(e.boxes(), factoryBoxes(0));

    e.click("Standard");
    e.click("AC");
    e.click("Multi");
    e.idle();
    px = e.capture();
    EXPECT_EQ(e.fill(px, "Standard"), shadow);
    EXPECT_EQ(e.fill(px, "Expanded"), face);
    EXPECT_EQ(e.fill(px, "AC"), shadow);
    EXPECT_EQ(e.fill(px, "Multi"), shadow);
    chunk = readChunk(*e.fx);
    // Multi belongs to the channel selected when it was clicked, here channel 1. Channel 5 remains
    // off, which the button's colour shows again after the switch below.
    EXPECT_EQ(chunk.multi[0], 1);
    EXPECT_EQ(chunk.multi[4], 0);

    // A double click on a mode button does nothing; on a channel button it selects.
    SendMessageA(e.editor, WM_COMMAND, MAKEWPARAM(0, BN_DBLCLK), LPARAM(e["AC"]));
    SendMessageA(e.editor, WM_COMMAND, MAKEWPARAM(0, BN_DBLCLK), LPARAM(e["ch5"]));
    e.idle();
    px = e.capture();
    EXPECT_EQ(e.fill(px, "AC"), shadow);
    EXPECT_EQ(e.fill(px, "ch5"), shadow);
    EXPECT_EQ(e.fill(px, "Multi"), face); // channel 5's own flag
    EXPECT_EQ(e.boxes(), factoryBoxes(3));
}

TEST_F(EditorWindow, TypingReachesTheProgramAndAFailingTextTurnsItsLabelYellow)
{
    OpenEditor e;
    ASSERT_NE(e.editor, nullptr);
    e.idle();
    HWND pitch = e["Pitch"];
    const RECT label = rectIn(e.editor, e["Pitch:"]);
    EXPECT_EQ(e.capture().count(label, kErrorYellow), 0);

    // Keystrokes at the end of the box: "0" becomes "0 | 1 |", a second loop point.
    SetFocus(pitch);
    // Puts the caret behind the single "0", so the typed characters are appended to it.
    SendMessageA(pitch, EM_SETSEL, 1, 1);
    for (char c : std::string(" | 1 |")) SendMessageA(pitch, WM_CHAR, WPARAM(c), 0);
    EXPECT_EQ(textOf(pitch), "0 | 1 |");
    ChunkState chunk = readChunk(*e.fx);
    ASSERT_TRUE(chunk.ok);
    // The typed text is in the state before any idle call; the label's colour is checked only
    // after one. Program 1 shows that the edit stayed within the current program.
    EXPECT_EQ(chunk.programs[0][3], "0 | 1 |");
    EXPECT_EQ(chunk.programs[1][3], "0");

    e.idle();
    OpenEditor::Pixels px = e.capture();
    // The caption's own pixels and the edges are not yellow, so the test asks for a clear patch
    // and not for a filled rectangle.
    EXPECT_GT(px.count(label, kErrorYellow), 20);
    for (const char* other : {"MIDI channel:", "Volume:", "Arp:", "Wave:", "Range:"})
        EXPECT_EQ(px.count(rectIn(e.editor, e[other]), kErrorYellow), 0) << other;

    // Backspace removes the last bar. The remaining text is accepted again, and the next idle
    // takes the yellow away.
    SendMessageA(pitch, WM_CHAR, WPARAM('\b'), 0);
    EXPECT_EQ(textOf(pitch), "0 | 1 ");
    e.idle();
    EXPECT_EQ(e.capture().count(label, kErrorYellow), 0);
    EXPECT_EQ(readChunk(*e.fx).programs[0][3], "0 | 1 ");

    // The box takes at most 1024 characters of typing.
    SetWindowTextA(e["Volume"], "");
    SetFocus(e["Volume"]);
    for (int i = 0; i < 1100; ++i) SendMessageA(e["Volume"], WM_CHAR, WPARAM('1'), 0);
    EXPECT_EQ(textOf(e["Volume"]).size(), 1024u);
    // The box holds all 1024 characters, but the program's text keeps one fewer.
    EXPECT_EQ(readChunk(*e.fx).programs[0][1], std::string(1023, '1'));
}

TEST_F(EditorWindow, LogButtonRunsTheSaveDialogAndStartsAndStopsALog)
{
    OpenEditor e;
    ASSERT_NE(e.editor, nullptr);
    e.idle();

    {
        // An empty path makes the helper cancel. The inner scope joins its thread before the state
        // is checked.
        SaveDialogAnswer cancel("");
        e.click("Log start");
        EXPECT_TRUE(cancel.seen);
    }
    e.sync();
    e.idle();
    EXPECT_EQ(textOf(e["Log start"]), "Log start");

    const std::string path = freshPath(".bin");
    {
        SaveDialogAnswer answer(path);
        e.click("Log start");
        ASSERT_TRUE(answer.seen);
    }
    HWND logButton = e["Log start"];
    e.idle();
    EXPECT_EQ(textOf(logButton), "Log start"); // the caption follows the next sync
    e.sync();
    e.idle();
    EXPECT_EQ(textOf(logButton), "Log stop");
    e.fx->render(2048, 0.0f);

    SendMessageA(logButton, BM_CLICK, 0, 0); // stops without a dialog
    pump();
    e.sync();
    e.idle();
    EXPECT_EQ(textOf(logButton), "Log start");

    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr) << path;
    // back() is the last byte of the log as long as the file fits into this buffer.
    std::vector<unsigned char> bytes(4096);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.back(), 0x00); // finished with its end element, so it was closed
    DeleteFileA(path.c_str());
}

// The host closes the editor and the effect while the log's save dialog, the replace prompt or
// the notice is up (posted to the host window, handled inside the modal loop); the modal window
// is answered only then. Nothing of the effect may be touched once the modal call returns (under
// wine a freed effect is unmapped: a touch is a page fault), and no file is written.
TEST_F(EditorWindow, HostClosingTheEffectInsideALogDialogTouchesNothingOfIt)
{
    // Which window is open when the effect goes away, and how it is then answered: the save dialog
    // cancelled, the save dialog confirmed with a new name, Yes to the replace prompt, or OK to
    // the notice that the file cannot be created.
    enum class Answer { cancel, save, replace, notice };
    for (Answer answer : {Answer::cancel, Answer::save, Answer::replace, Answer::notice}) {
        SCOPED_TRACE(int(answer));
        OpenEditor e;
        ASSERT_NE(e.editor, nullptr);
        e.idle();
        // Typed without extension, the name is completed to `path`: an existing file there asks
        // first; a folder there cannot be created as the log file.
        const std::string path = freshPath(".s");
        // Cuts off the two characters of ".s", so the plug-in has to add the extension itself to
        // arrive at path.
        const std::string typed = path.substr(0, path.size() - 2);
        if (answer == Answer::notice) {
            ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr));
        } else if (answer == Answer::replace) {
            std::FILE* f = std::fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fclose(f);
        }
        std::atomic<bool> answered{false}, dialogOutlivedTheEffect{false};
        // Runs beside the click below, which blocks in the modal loop. If a window does not appear
        // the script simply returns, and answered stays false for the test thread to report.
        std::thread script([&] {
            HWND dialog = waitForDialog("Save RIR log file");
            if (!dialog) return;
            // The window that is up when the effect closes. For the notice and the replace prompt
            // it becomes the nested window, reached by first confirming the typed name.
            HWND modal = dialog;
            if (answer == Answer::notice || answer == Answer::replace) {
                typeAndSave(dialog, typed);
                modal = answer == Answer::notice
                            ? waitForDialog("VELNOR", "Cannot create log file")
                            : waitForDialog("Save RIR log file", "already exists");
                if (!modal) return;
            }
            PostMessageA(e.host, kCloseEffect, 0, 0);
            // Waits up to five seconds for the close to finish, so that the modal window is
            // answered only after the effect is gone.
            for (int i = 0; i < 500 && !e.closedByHost; ++i) Sleep(10);
            // Taken before the answer is posted: a window that still exists here proves that the
            // close ran while the modal call was in progress.
            dialogOutlivedTheEffect = IsWindow(modal) != FALSE;
            if (answer == Answer::save)
                typeAndSave(dialog, path);
            else
                PostMessageA(modal, WM_COMMAND,
                             answer == Answer::cancel    ? IDCANCEL
                             : answer == Answer::replace ? IDYES
                                                         : IDOK,
                             0);
            answered = true;
        });
        e.click("Log start"); // returns once every modal loop has ended
        // The flags and the files are looked at only after the script has ended.
        script.join();
        ASSERT_TRUE(answered);
        EXPECT_TRUE(e.closedByHost);
        EXPECT_TRUE(dialogOutlivedTheEffect) << "the close happened inside the modal loop";
        const DWORD attributes = GetFileAttributesA(path.c_str());
        if (answer == Answer::notice) {
            EXPECT_EQ(GetFileAttributesA(typed.c_str()), INVALID_FILE_ATTRIBUTES);
            RemoveDirectoryA(path.c_str());
        } else if (answer == Answer::replace) {
            WIN32_FILE_ATTRIBUTE_DATA data{};
            ASSERT_TRUE(GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data));
            EXPECT_EQ(data.nFileSizeLow, 0u) << "the existing file is left as it was";
            DeleteFileA(path.c_str());
        } else {
            EXPECT_EQ(attributes, INVALID_FILE_ATTRIBUTES) << "no log";
            DeleteFileA(path.c_str());
        }
    }
}

// The dialog asks about the name as typed; the extension added afterwards names another file,
// and replacing that one is asked as well. A refusal starts nothing and leaves the file alone.
TEST_F(EditorWindow, ReplacingTheCompletedLogNameIsAsked)
{
    for (bool replace : {false, true}) {
        SCOPED_TRACE(replace);
        OpenEditor e;
        ASSERT_NE(e.editor, nullptr);
        e.idle();
        const std::string completed = freshPath(".s");
        const std::string typed = completed.substr(0, completed.size() - 2);
        std::FILE* f = std::fopen(completed.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("keep me", f);
        std::fclose(f);

        // Needs no lock: the script writes it, and the test thread reads it only after join().
        std::string question;
        std::thread script([&] {
            HWND dialog = waitForDialog("Save RIR log file");
            if (!dialog) return;
            typeAndSave(dialog, typed);
            HWND prompt = waitForDialog("Save RIR log file", "already exists");
            if (!prompt) return;
            question = staticTexts(prompt);
            PostMessageA(prompt, WM_COMMAND, replace ? IDYES : IDNO, 0);
        });
        e.click("Log start");
        script.join();
        // The prompt must name the completed file, extension included, and not the name as it was
        // typed.
        EXPECT_NE(question.find(completed + " already exists.\nDo you want to replace it?"),
                  std::string::npos)
            << question;
        e.sync();
        e.idle();
        EXPECT_EQ(textOf(e["Log start"]), replace ? "Log stop" : "Log start");
        // An accepted replacement has started a log, which is stopped here so that the file is
        // closed before it is read back.
        if (replace) {
            e.fx->render(2048, 0.0f);
            e.click("Log start"); // stops
        }
        f = std::fopen(completed.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        // Zero-filled and read one byte short, so the text is terminated even after a full read.
        // Both expected beginnings are seven characters long.
        char head[16] = {};
        std::fread(head, 1, sizeof head - 1, f);
        std::fclose(f);
        EXPECT_EQ(std::string(head).substr(0, 7), replace ? ";16-bit" : "keep me");
        EXPECT_EQ(GetFileAttributesA(typed.c_str()), INVALID_FILE_ATTRIBUTES);
        DeleteFileA(completed.c_str());
    }
}

TEST_F(EditorWindow, ReopeningBuildsAFreshSetOfControls)
{
    OpenEditor e;
    ASSERT_NE(e.editor, nullptr);
    e.fx->dispatch(effSetProgram, 0, 6); // "Truu"
    e.sync();
    e.idle();
    // The old handles are kept because close() clears the map; they are needed to show that the
    // windows are really gone.
    const HWND oldEditor = e.editor, oldVolume = e["Volume"];
    e.close();
    EXPECT_FALSE(IsWindow(oldEditor));
    EXPECT_FALSE(IsWindow(oldVolume));
    e.idle(); // closed: nothing to do

    e.open();
    ASSERT_NE(e.editor, nullptr);
    EXPECT_EQ(childrenOf(e.editor).size(), 31u);
    // A new editor starts with "0" in each box. The program in use, still number 6, is filled in
    // by the first idle.
    EXPECT_EQ(e.boxes(), "0/0/0/0");
    e.idle();
    EXPECT_EQ(e.boxes(), factoryBoxes(6));
}

TEST_F(EditorWindow, TwoEffectsHaveTwoWindowClasses)
{
    // Held by pointer so that the first effect can be destroyed in the middle of the test while
    // the second lives on.
    auto a = std::make_unique<OpenEditor>(20, 20);
    OpenEditor b(60, 300);
    ASSERT_NE(a->editor, nullptr);
    ASSERT_NE(b.editor, nullptr);
    const std::string classA = classOf(a->editor), classB = classOf(b.editor);
    EXPECT_NE(classA, classB);
    a->idle();
    b.idle();
    a->click("ch2");
    a->idle();
    b.idle();
    const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
    EXPECT_EQ(a->fill(a->capture(), "ch2"), shadow);
    EXPECT_EQ(b.fill(b.capture(), "ch1"), shadow); // independent windows

    // Window classes are looked up by the module that registered them, here the plug-in DLL and
    // not the test program.
    HMODULE dll = GetModuleHandleA("velnor.dll");
    WNDCLASSA info;
    // Destroying the first effect must remove its own class and leave the other's registered. The
    // second effect then has to be able to reopen its editor under the same class name.
    a.reset();
    EXPECT_FALSE(GetClassInfoA(dll, classA.c_str(), &info));
    EXPECT_TRUE(GetClassInfoA(dll, classB.c_str(), &info));
    b.close();
    b.open();
    ASSERT_NE(b.editor, nullptr);
    EXPECT_EQ(classOf(b.editor), classB);
}

TEST_F(EditorWindow, EffectClosedWithItsEditorOpenTakesTheWindowDown)
{
    OpenEditor e;
    ASSERT_NE(e.editor, nullptr);
    const HWND editor = e.editor;
    // Also keeps the destructor from sending effEditClose for a window that the effect has already
    // taken down.
    e.editor = nullptr; // the host forgets to close the editor
    e.fx->stop();
    e.fx->close();
    EXPECT_FALSE(IsWindow(editor));
    pump();
}

// Returns 1 when the plug-in or its editor cannot be brought up, and 0 after the time has run out.
int showEditor(int seconds)
{
    vsthost::Host callbacks;
    if (!library().ok()) {
        std::fprintf(stderr, "%s\n", library().error().c_str());
        return 1;
    }
    OpenEditor e(40, 40, WS_OVERLAPPED | WS_CAPTION); // a caption without window buttons
    if (!e.editor) return 1;
    SetWindowTextA(e.host, "VELNOR");
    e.fx->dispatch(effSetProgram, 0, 2); // "Solo"
    e.sync();
    e.idle();
    std::printf("READY\n");
    // Output to a pipe is buffered, so without the flush a waiting process would not see READY
    // until the program ended.
    std::fflush(stdout);
    const DWORD end = GetTickCount() + DWORD(seconds) * 1000;
    // Keeps the window alive by idling about fifty times a second. Closing it is left to the
    // destructor of e.
    while (GetTickCount() < end) {
        e.idle();
        Sleep(20);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Checked before GoogleTest sees the arguments. Without a number the editor stays up for 10
    // seconds; a text that is not a number counts as 0 and ends at once.
    if (argc >= 2 && std::strcmp(argv[1], "--show") == 0)
        return showEditor(argc >= 3 ? std::atoi(argv[2]) : 10);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
