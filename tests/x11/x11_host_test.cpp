// The Linux editor as a host meets it: the built plug-in loaded with dlopen and driven through
// the VST 2.4 interface only, with a parent window on an X server (Xvfb, from the x11 stage),
// real input through XTest, state read back with effGetChunk and pixels from the server.
//   x11_host_test                 the tests; they need VELNOR_X11_TEST_DISPLAY (else skipped)
//   x11_host_test --show N [OUT]  opens the editor on $DISPLAY for N seconds (screenshots);
//                                 prints the parent window's id and READY
#include "host/plugin_host.h"
#include "plugin/chunk_format.h"

#include <gtest/gtest.h> // before Xlib, whose None and Bool macros it would meet

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vsthost;

namespace {

std::string pluginPath()
{
    if (const char* p = std::getenv("VELNOR_PLUGIN")) return p;
    return VELNOR_PLUGIN_PATH;
}

// The controls as the editor's layout places them: text, x, y, width, height. Edit boxes have
// no name of their own ("edit").
struct ExpectedControl {
    std::string text;
    int x, y, width, height;
};

std::vector<ExpectedControl> expectedControls()
{
    std::vector<ExpectedControl> c = {
        {"MIDI channel:", 10, 14, 100, 25}, {"Volume:", 10, 54, 60, 25},
        {"Arp:", 10, 84, 60, 25},           {"Pitch:", 10, 114, 60, 25},
        {"Wave:", 10, 144, 60, 25},         {"Range:", 10, 184, 60, 25},
    };
    for (int i = 0; i < 16; ++i) c.push_back({std::to_string(i + 1), 110 + 30 * i, 10, 24, 24});
    for (int k = 0; k < 4; ++k) c.push_back({"edit", 80, 50 + 30 * k, 505, 25});
    c.push_back({"Standard", 80, 180, 80, 24});
    c.push_back({"Expanded", 174, 180, 80, 24});
    c.push_back({"AC", 557, 180, 24, 24});
    c.push_back({"Log start", 473, 180, 70, 24});
    c.push_back({"Multi", 409, 180, 50, 24});
    return c;
}

constexpr int kVolume = 0, kPitch = 2;
constexpr unsigned long kFace = 0xf5f5f5, kShadow = 0xa6a6a6, kYellow = 0xffff80;

// The parts of the state chunk that the editor changes.
struct ChunkState {
    std::vector<std::vector<std::string>> texts; // [program][kind]
    std::vector<int> multi;
};

ChunkState parseChunk(const unsigned char* data, intptr_t size)
{
    ChunkState s;
    s.texts.assign(128, std::vector<std::string>(4));
    const size_t n = size_t(size) / 4;
    auto at = [&](size_t i) {
        float f;
        std::memcpy(&f, data + 4 * i, 4);
        return f;
    };
    auto readText = [&](size_t& i) {
        std::string t;
        while (i < n && at(i) != 0.0f) t += char(static_cast<signed char>(at(i++)));
        ++i;
        return t;
    };
    int program = 0;
    const float kinds[] = {chunk::kTagVolume, chunk::kTagArp, chunk::kTagPitch, chunk::kTagWave};
    for (size_t i = 1; i < n;) {
        const float tag = at(i++);
        if (tag == chunk::kTagEnd) break;
        if (tag == chunk::kTagChannelPrograms) {
            i += 16;
        } else if (tag == chunk::kTagMulti) {
            for (int c = 0; c < 16; ++c) s.multi.push_back(at(i++) != 0.0f);
        } else if (tag == chunk::kTagProgramIndex) {
            program = int(at(i++));
        } else if (tag == chunk::kTagName) {
            readText(i);
        } else if (tag == chunk::kTagTickRate || tag == chunk::kTagGain) {
            ++i;
        } else {
            for (int k = 0; k < 4; ++k)
                if (tag == kinds[k]) s.texts[size_t(program)][size_t(k)] = readText(i);
        }
    }
    return s;
}

std::vector<Window> childrenOf(Display* d, Window w)
{
    Window root = 0, parent = 0;
    Window* kids = nullptr;
    unsigned count = 0;
    std::vector<Window> out;
    if (XQueryTree(d, w, &root, &parent, &kids, &count)) {
        out.assign(kids, kids + count);
        if (kids) XFree(kids);
    }
    return out;
}

std::string nameOf(Display* d, Window w)
{
    char* name = nullptr;
    std::string out;
    if (XFetchName(d, w, &name) && name) {
        out = name;
        XFree(name);
    }
    return out;
}

Display* testDisplay = nullptr;
int pluginErrors = 0; // X errors of the plug-in's connection that reached the host's handler

int ignoreErrors(Display* d, XErrorEvent*)
{
    if (d != testDisplay) ++pluginErrors;
    return 0; // ours: a requestor that is gone, a window destroyed meanwhile
}

// A top-level window standing in for the host's frame, and one plug-in instance with its editor.
class Editor {
public:
    Editor(Display* d, PluginLibrary& library, int x, int y) : display_(d)
    {
        parent_ = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, 595, 215, 0, 0, 0x204060);
        XSelectInput(d, parent_, StructureNotifyMask);
        XMapWindow(d, parent_);
        XSync(d, False);
        fx = std::make_unique<Instance>(library.entry()(&Host::callback));
        fx->start(44100.0f, 512);
    }
    ~Editor()
    {
        if (*fx) fx->dispatch(effEditClose);
        fx->close();
        XDestroyWindow(display_, parent_);
        XSync(display_, False);
    }

    bool open() { return fx->dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(parent_)) == 1; }
    void idle() { fx->dispatch(effEditIdle); }
    Window parent() const { return parent_; }
    Window editorWindow() const
    {
        const std::vector<Window> kids = childrenOf(display_, parent_);
        return kids.size() == 1 ? kids[0] : 0;
    }
    // The control window at a layout position (editor coordinates).
    Window control(int x, int y) const
    {
        for (Window w : childrenOf(display_, editorWindow())) {
            Window root;
            int cx, cy;
            unsigned cw, ch, border, depth;
            XGetGeometry(display_, w, &root, &cx, &cy, &cw, &ch, &border, &depth);
            if (cx == x && cy == y) return w;
        }
        return 0;
    }
    ChunkState state()
    {
        void* data = nullptr;
        const intptr_t size = fx->dispatch(effGetChunk, 0, 0, &data);
        return parseChunk(static_cast<const unsigned char*>(data), size);
    }
    unsigned long pixel(int x, int y) const
    {
        XImage* image = XGetImage(display_, editorWindow(), x, y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr) return ~0ul;
        const unsigned long p = XGetPixel(image, 0, 0) & 0xffffff;
        XDestroyImage(image);
        return p;
    }

    std::unique_ptr<Instance> fx;

private:
    Display* display_;
    Window parent_;
};

class X11EditorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { library_ = new PluginLibrary(pluginPath()); }
    static void TearDownTestSuite()
    {
        delete library_;
        library_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(library_->ok()) << library_->error();
        const char* name = std::getenv("VELNOR_X11_TEST_DISPLAY");
        if (name == nullptr) GTEST_SKIP() << "VELNOR_X11_TEST_DISPLAY is not set (the x11 stage)";
        setenv("DISPLAY", name, 1);
        const char* path = std::getenv("PATH");
        path_ = path ? path : "/usr/bin:/bin";
        display_ = XOpenDisplay(name);
        ASSERT_NE(display_, nullptr) << "cannot open display " << name;
        testDisplay = display_;
        pluginErrors = 0;
        XSetErrorHandler(ignoreErrors);
        owner_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
        utf8_ = XInternAtom(display_, "UTF8_STRING", False);
        char folder[] = "/tmp/velnor-x11-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        work_ = folder;
    }
    void TearDown() override
    {
        if (display_ == nullptr) return;
        setenv("PATH", path_.c_str(), 1);
        XDestroyWindow(display_, owner_);
        XCloseDisplay(display_);
        std::system(("rm -rf '" + work_ + "'").c_str());
    }

    std::unique_ptr<Editor> openEditor(int x = 0, int y = 0)
    {
        auto e = std::make_unique<Editor>(display_, *library_, x, y);
        ERect* rect = nullptr;
        EXPECT_EQ(e->fx->dispatch(effEditGetRect, 0, 0, &rect), 1);
        EXPECT_EQ(rect->right - rect->left, 595);
        EXPECT_EQ(rect->bottom - rect->top, 215);
        EXPECT_TRUE(e->open());
        pump({e.get()}, 5);
        return e;
    }

    // Idle calls as a host makes them, serving our own clipboard meanwhile.
    void pump(const std::vector<Editor*>& editors, int rounds)
    {
        for (int r = 0; r < rounds; ++r) {
            for (Editor* e : editors) e->idle();
            serveOwnEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    bool pumpUntil(const std::vector<Editor*>& editors, const std::function<bool()>& done,
                   int milliseconds = 5000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (std::chrono::steady_clock::now() < end) {
            pump(editors, 1);
            if (done()) return true;
        }
        return done();
    }

    void serveOwnEvents()
    {
        XEvent e;
        while (XCheckTypedEvent(display_, SelectionRequest, &e)) {
            const XSelectionRequestEvent& r = e.xselectionrequest;
            XSelectionEvent reply{};
            reply.type = SelectionNotify;
            reply.requestor = r.requestor;
            reply.selection = r.selection;
            reply.target = r.target;
            reply.time = r.time;
            reply.property = None;
            if (r.target == utf8_ && answerPastes_) {
                XChangeProperty(display_, r.requestor, r.property, utf8_, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(clipText_.data()),
                                int(clipText_.size()));
                reply.property = r.property;
            }
            if (answerPastes_) XSendEvent(display_, r.requestor, False, 0, (XEvent*)&reply);
            ++selectionRequests_;
        }
        XFlush(display_);
    }

    void offerClipboard(const std::string& text)
    {
        clipText_ = text;
        XSetSelectionOwner(display_, clipboard_, owner_, CurrentTime);
        XSync(display_, False);
    }

    std::string clipboardOwnerText(Editor& e)
    {
        // Ask the editor for its CLIPBOARD as any other program would.
        const Atom property = XInternAtom(display_, "VELNOR_TEST", False);
        XConvertSelection(display_, clipboard_, utf8_, property, owner_, CurrentTime);
        XFlush(display_);
        std::string text;
        bool arrived = false;
        pumpUntil({&e}, [&] {
            XEvent ev;
            while (XCheckTypedWindowEvent(display_, owner_, SelectionNotify, &ev)) {
                arrived = true;
                Atom type;
                int format;
                unsigned long count, after;
                unsigned char* data = nullptr;
                if (ev.xselection.property != None &&
                    XGetWindowProperty(display_, owner_, property, 0, 4096, True, AnyPropertyType,
                                       &type, &format, &count, &after, &data) == Success &&
                    data) {
                    text.assign(reinterpret_cast<char*>(data), count);
                    XFree(data);
                }
            }
            return arrived;
        });
        return text;
    }

    void click(Editor& e, int x, int y, unsigned button = 1)
    {
        Window child;
        int rx, ry;
        XTranslateCoordinates(display_, e.editorWindow(), DefaultRootWindow(display_), x, y, &rx,
                              &ry, &child);
        XTestFakeMotionEvent(display_, DefaultScreen(display_), rx, ry, 0);
        XTestFakeButtonEvent(display_, button, True, 0);
        XTestFakeButtonEvent(display_, button, False, 0);
        XSync(display_, False);
        pump({&e}, 3);
    }

    void key(KeySym sym, unsigned modifiers = 0)
    {
        KeyCode code = XKeysymToKeycode(display_, sym);
        ASSERT_NE(code, 0) << "no key for keysym " << sym;
        const bool shifted = XkbKeycodeToKeysym(display_, code, 0, 0) != sym;
        const KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
        const KeyCode control = XKeysymToKeycode(display_, XK_Control_L);
        if (shifted || (modifiers & ShiftMask)) XTestFakeKeyEvent(display_, shift, True, 0);
        if (modifiers & ControlMask) XTestFakeKeyEvent(display_, control, True, 0);
        XTestFakeKeyEvent(display_, code, True, 0);
        XTestFakeKeyEvent(display_, code, False, 0);
        if (modifiers & ControlMask) XTestFakeKeyEvent(display_, control, False, 0);
        if (shifted || (modifiers & ShiftMask)) XTestFakeKeyEvent(display_, shift, False, 0);
    }

    void type(const std::string& text)
    {
        for (char c : text) key(KeySym(static_cast<unsigned char>(c)));
        XSync(display_, False);
    }

    // The next press starts a new click rather than completing a double click.
    static void notADoubleClick() { std::this_thread::sleep_for(std::chrono::milliseconds(600)); }

    // Clicks into an edit box (layout row k) and waits until it has the keyboard focus.
    void focusEdit(Editor& e, int k, int x = 300)
    {
        click(e, x, 60 + 30 * k);
        const Window box = e.control(80, 50 + 30 * k);
        EXPECT_TRUE(pumpUntil({&e}, [&] {
            Window focus;
            int revert;
            XGetInputFocus(display_, &focus, &revert);
            return focus == box;
        })) << "the edit box did not take the keyboard focus";
    }

    // Replaces a box's text by typing, as a user does: Ctrl+A, then the new text.
    void retype(Editor& e, int k, const std::string& text)
    {
        focusEdit(e, k);
        key(XK_a, ControlMask);
        type(text);
    }

    std::string textOf(Editor& e, int program, int kind) { return e.state().texts[program][kind]; }

    bool waitForText(Editor& e, int program, int kind, const std::string& wanted)
    {
        return pumpUntil({&e}, [&] { return textOf(e, program, kind) == wanted; });
    }

    // A stand-in for zenity, first on PATH: prints answer (or waits to be killed) and records
    // its arguments. An empty answer means cancel. Asked a question, it records its arguments
    // in question-args and runs question (a shell command: "exit 0" is Yes).
    void installFakeDialog(const std::string& answer, const std::string& question = "exit 1")
    {
        const std::string bin = work_ + "/bin";
        mkdir(bin.c_str(), 0755);
        std::ofstream script(bin + "/zenity");
        script << "#!/bin/sh\ncase \" $* \" in *' --question '*)\n  printf '%s\\n' \"$@\" > '"
               << work_ << "/question-args'\n  " << question << "\nesac\n";
        script << R"(printf '%s\n' "$@" > ')" << work_ << "/dialog-args'\n";
        if (answer == "wait")
            script << "exec sleep 600\n";
        else if (answer.empty())
            script << "exit 1\n";
        else
            script << "printf '%s\\n' '" << answer << "'\n";
        script.close();
        chmod((bin + "/zenity").c_str(), 0755);
        setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
    }
    void removeDialogPrograms()
    {
        const std::string empty = work_ + "/empty";
        mkdir(empty.c_str(), 0755);
        setenv("PATH", empty.c_str(), 1);
    }

    static std::string readFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // The text of the notice over the editor (a child window named by its message) that
    // contains part; empty when none appeared.
    std::string waitForNotice(Editor& e, const std::string& part)
    {
        std::string notice;
        pumpUntil({&e}, [&] {
            for (Window w : childrenOf(display_, e.editorWindow()))
                if (nameOf(display_, w).find(part) != std::string::npos)
                    notice = nameOf(display_, w);
            return !notice.empty();
        });
        return notice;
    }

    // A render block lets the program sync see a started or stopped log (the caption follows).
    static void renderBlock(Editor& e) { e.fx->render(64, 0.0f); }

    static PluginLibrary* library_;
    Host host;
    Display* display_ = nullptr;
    Window owner_ = 0;
    Atom clipboard_ = None, utf8_ = None;
    std::string clipText_;
    bool answerPastes_ = true;
    int selectionRequests_ = 0;
    std::string work_;
    std::string path_;
};
PluginLibrary* X11EditorTest::library_ = nullptr;

TEST_F(X11EditorTest, ChildWindowHoldsTheControlsWhereTheLayoutPutsThem)
{
    auto e = openEditor();
    const Window editor = e->editorWindow();
    ASSERT_NE(editor, 0u);
    Window root;
    int x, y;
    unsigned w, h, border, depth;
    XGetGeometry(display_, editor, &root, &x, &y, &w, &h, &border, &depth);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(w, 595u);
    EXPECT_EQ(h, 215u);
    XWindowAttributes a;
    XGetWindowAttributes(display_, editor, &a);
    EXPECT_EQ(a.map_state, IsViewable);

    const std::vector<ExpectedControl> expected = expectedControls();
    EXPECT_EQ(childrenOf(display_, editor).size(), expected.size());
    for (const ExpectedControl& c : expected) {
        SCOPED_TRACE(c.text + " at " + std::to_string(c.x) + "," + std::to_string(c.y));
        const Window control = e->control(c.x, c.y);
        ASSERT_NE(control, 0u);
        XGetGeometry(display_, control, &root, &x, &y, &w, &h, &border, &depth);
        EXPECT_EQ(int(w), c.width);
        EXPECT_EQ(int(h), c.height);
        EXPECT_EQ(nameOf(display_, control), c.text);
    }
    // Button face inside "Standard" (off) and shadow inside channel 1 and "Expanded" (on).
    EXPECT_TRUE(pumpUntil({e.get()}, [&] { return e->pixel(80 + 4, 180 + 12) == kFace; }));
    EXPECT_EQ(e->pixel(174 + 4, 180 + 12), kShadow);
    EXPECT_EQ(e->pixel(110 + 3, 10 + 12), kShadow);
    EXPECT_EQ(e->pixel(140 + 3, 10 + 12), kFace);
}

TEST_F(X11EditorTest, ClicksOnChannelMultiRangeAndAcButtons)
{
    auto e = openEditor();
    click(*e, 170 + 12, 10 + 12);  // channel 3
    click(*e, 409 + 25, 180 + 12); // Multi
    ASSERT_TRUE(pumpUntil({e.get()}, [&] { return e->state().multi[2] == 1; }));
    EXPECT_EQ(e->state().multi[0], 0);
    EXPECT_TRUE(pumpUntil({e.get()}, [&] { return e->pixel(170 + 3, 10 + 12) == kShadow; }));
    EXPECT_EQ(e->pixel(110 + 3, 10 + 12), kFace);
    EXPECT_EQ(e->pixel(409 + 3, 180 + 12), kShadow);

    click(*e, 110 + 12, 10 + 12); // channel 1: its own Multi flag, off
    EXPECT_TRUE(pumpUntil({e.get()}, [&] { return e->pixel(409 + 3, 180 + 12) == kFace; }));

    click(*e, 80 + 40, 180 + 12); // Standard
    EXPECT_TRUE(pumpUntil({e.get()}, [&] { return e->pixel(80 + 4, 180 + 12) == kShadow; }));
    EXPECT_EQ(e->pixel(174 + 4, 180 + 12), kFace);
    click(*e, 557 + 12, 180 + 12); // AC on
    EXPECT_TRUE(pumpUntil({e.get()}, [&] { return e->pixel(557 + 3, 180 + 12) == kShadow; }));
    notADoubleClick();
    click(*e, 557 + 12, 180 + 12);
    EXPECT_TRUE(pumpUntil({e.get()}, [&] { return e->pixel(557 + 3, 180 + 12) == kFace; }));
}

TEST_F(X11EditorTest, TypingGoesIntoTheSelectedChannelsProgram)
{
    auto e = openEditor();
    // Channel 2 plays program 8: a program change from MIDI, seen by the next render block.
    e->fx->sendMidi({{0, 0xC1, 7, 0}});
    e->fx->render(64, 0.0f);
    click(*e, 140 + 12, 10 + 12);
    ASSERT_TRUE(pumpUntil({e.get()}, [&] { return e->pixel(140 + 3, 10 + 12) == kShadow; }));
    pump({e.get()}, 5);
    const std::string program0 = textOf(*e, 0, kVolume);

    retype(*e, kVolume, "15 14 13");
    EXPECT_TRUE(waitForText(*e, 7, kVolume, "15 14 13"));
    // Editing keys: Home, Delete, Right, Backspace, End, Left, Shift+Left selection replaced.
    key(XK_Home);
    key(XK_Delete); // "5 14 13"
    key(XK_Right);
    key(XK_Right);     // after "5 "
    key(XK_BackSpace); // "514 13"
    key(XK_End);
    key(XK_Left);
    key(XK_Left, ShiftMask); // "1" of "13" selected
    type("9");               // "514 93"
    EXPECT_TRUE(waitForText(*e, 7, kVolume, "514 93"));
    EXPECT_EQ(textOf(*e, 0, kVolume), program0); // channel 1's program is untouched
}

TEST_F(X11EditorTest, BrokenTextTurnsItsLabelYellowAndBack)
{
    auto e = openEditor();
    EXPECT_TRUE(pumpUntil({e.get()}, [&] { return e->pixel(12, 114 + 3) == kFace; }));
    retype(*e, kPitch, "0 | 1 |"); // a second loop point does not compile
    ASSERT_TRUE(waitForText(*e, 0, kPitch, "0 | 1 |"));
    EXPECT_TRUE(pumpUntil({e.get()}, [&] { return e->pixel(12, 114 + 3) == kYellow; }));
    EXPECT_EQ(e->pixel(12, 84 + 3), kFace);   // "Arp:" stays
    EXPECT_EQ(e->pixel(68, 114 + 20), kFace); // the label's cell only, not the whole label
    key(XK_BackSpace);
    key(XK_BackSpace);
    ASSERT_TRUE(waitForText(*e, 0, kPitch, "0 | 1"));
    EXPECT_TRUE(pumpUntil({e.get()}, [&] { return e->pixel(12, 114 + 3) == kFace; }));
}

TEST_F(X11EditorTest, ABoxTakes1024CharactersAndTheProgramKeeps1023)
{
    auto e = openEditor();
    focusEdit(*e, kVolume);
    key(XK_a, ControlMask);
    type(std::string(1030, '1'));
    EXPECT_TRUE(waitForText(*e, 0, kVolume, std::string(1023, '1')));
    // The box holds 1024: one Backspace leaves 1023, the same stored text; a second, 1022.
    key(XK_BackSpace);
    key(XK_BackSpace);
    EXPECT_TRUE(waitForText(*e, 0, kVolume, std::string(1022, '1')));
}

TEST_F(X11EditorTest, ClipboardPasteCopyAndMiddleClickPrimary)
{
    auto e = openEditor();
    focusEdit(*e, 1); // Arp emptied first: a selection there would become PRIMARY itself
    key(XK_a, ControlMask);
    key(XK_BackSpace);
    ASSERT_TRUE(waitForText(*e, 0, 1, ""));

    offerClipboard("7777777777 66\nnext line");
    focusEdit(*e, kVolume);
    key(XK_a, ControlMask);
    key(XK_v, ControlMask);
    XSync(display_, False);
    EXPECT_TRUE(waitForText(*e, 0, kVolume, "7777777777 66")); // one line of a single-line box
    EXPECT_GT(selectionRequests_, 0);

    // Double click selects the word; Ctrl+C offers it on CLIPBOARD to other programs.
    notADoubleClick();
    click(*e, 80 + 3 + 20, 60);
    click(*e, 80 + 3 + 20, 60);
    key(XK_c, ControlMask);
    XSync(display_, False);
    EXPECT_TRUE(pumpUntil({e.get()}, [&] {
        return XGetSelectionOwner(display_, clipboard_) == e->editorWindow();
    })) << "the editor did not take CLIPBOARD";
    EXPECT_EQ(clipboardOwnerText(*e), "7777777777");

    // The double click made the word PRIMARY: a middle click pastes it into Arp.
    click(*e, 300, 90, 2);
    EXPECT_TRUE(waitForText(*e, 0, 1, "7777777777"));
    // Ctrl+X removes the selection and puts it on CLIPBOARD.
    offerClipboard("other");
    key(XK_a, ControlMask);
    key(XK_x, ControlMask);
    EXPECT_TRUE(waitForText(*e, 0, 1, ""));
    EXPECT_TRUE(pumpUntil(
        {e.get()}, [&] { return XGetSelectionOwner(display_, clipboard_) == e->editorWindow(); }));
    EXPECT_EQ(clipboardOwnerText(*e), "7777777777");
}

TEST_F(X11EditorTest, MouseDragSelectsAndTypingReplacesTheSelection)
{
    auto e = openEditor();
    retype(*e, kVolume, "1 2 3 4 5 6 7 8");
    ASSERT_TRUE(waitForText(*e, 0, kVolume, "1 2 3 4 5 6 7 8"));
    Window child;
    int rx, ry;
    notADoubleClick();
    XTranslateCoordinates(display_, e->editorWindow(), DefaultRootWindow(display_), 81, 62, &rx,
                          &ry, &child);
    XTestFakeMotionEvent(display_, DefaultScreen(display_), rx, ry, 0);
    XTestFakeButtonEvent(display_, 1, True, 0);
    XTestFakeMotionEvent(display_, DefaultScreen(display_), rx + 400, ry, 0); // past the end
    XTestFakeButtonEvent(display_, 1, False, 0);
    XSync(display_, False);
    pump({e.get()}, 5);
    type("0");
    EXPECT_TRUE(waitForText(*e, 0, kVolume, "0"));
}

TEST_F(X11EditorTest, LongTextScrollsToKeepTheCaretVisible)
{
    auto e = openEditor();
    focusEdit(*e, kVolume);
    key(XK_a, ControlMask);
    std::string text;
    for (int i = 0; i < 60; ++i) text += "12 ";
    type(text);
    ASSERT_TRUE(waitForText(*e, 0, kVolume, text));
    // The caret at the end is drawn inside the box (a black column near its right edge).
    auto caretAtRight = [&] {
        for (int x = 80 + 400; x < 80 + 504; ++x)
            if (e->pixel(x, 50 + 5) == 0 && e->pixel(x, 50 + 19) == 0) return true;
        return false;
    };
    EXPECT_TRUE(pumpUntil({e.get()}, caretAtRight));
    key(XK_Home); // back to the start: "1" of the first "12" is drawn at the left again
    auto inkAtLeft = [&] {
        for (int x = 80 + 3; x < 80 + 12; ++x)
            for (int y = 50 + 6; y < 50 + 19; ++y)
                if (e->pixel(x, y) != 0xffffff) return true;
        return false;
    };
    EXPECT_TRUE(pumpUntil({e.get()}, inkAtLeft));
}

TEST_F(X11EditorTest, LogButtonRunsTheDialogProgramAndStartsAndStopsALog)
{
    auto e = openEditor();
    installFakeDialog(work_ + "/song");
    const Window logButton = e->control(473, 180);
    click(*e, 473 + 35, 180 + 12);
    const std::string file = work_ + "/song.s"; // the first filter's extension added
    ASSERT_TRUE(pumpUntil({e.get()}, [&] { return access(file.c_str(), F_OK) == 0; }));
    EXPECT_NE(readFile(work_ + "/dialog-args").find("--save"), std::string::npos);
    EXPECT_NE(readFile(work_ + "/dialog-args").find("--file-filter=Binary file | *.bin"),
              std::string::npos);
    renderBlock(*e);
    EXPECT_TRUE(pumpUntil({e.get()}, [&] { return nameOf(display_, logButton) == "Log stop"; }));
    click(*e, 473 + 35, 180 + 12);
    renderBlock(*e);
    EXPECT_TRUE(pumpUntil({e.get()}, [&] { return nameOf(display_, logButton) == "Log start"; }));
    EXPECT_EQ(readFile(file), ";16-bit range\r\n\t.byte $00\r\n");
    EXPECT_NE(access((work_ + "/question-args").c_str(), F_OK), 0); // a new file: nothing asked
    // The next dialog offers the previous path.
    click(*e, 473 + 35, 180 + 12);
    pumpUntil(
        {e.get()}, [] { return false; }, 300);
    EXPECT_NE(readFile(work_ + "/dialog-args").find("--filename=" + file), std::string::npos);
}

TEST_F(X11EditorTest, CancelledDialogStartsNothing)
{
    auto e = openEditor();
    installFakeDialog("");
    click(*e, 473 + 35, 180 + 12);
    ASSERT_TRUE(
        pumpUntil({e.get()}, [&] { return access((work_ + "/dialog-args").c_str(), F_OK) == 0; }));
    pump({e.get()}, 50);
    renderBlock(*e);
    pump({e.get()}, 10);
    EXPECT_EQ(nameOf(display_, e->control(473, 180)), "Log start");
    EXPECT_EQ(childrenOf(display_, e->editorWindow()).size(), 31u); // no notice
}

TEST_F(X11EditorTest, WithoutADialogProgramANoticeSaysWhatToInstall)
{
    auto e = openEditor();
    removeDialogPrograms();
    click(*e, 473 + 35, 180 + 12);
    const std::string notice = waitForNotice(*e, "zenity");
    EXPECT_NE(notice.find("apt install zenity"), std::string::npos) << notice;
    renderBlock(*e);
    pump({e.get()}, 10);
    EXPECT_EQ(nameOf(display_, e->control(473, 180)), "Log start");
    click(*e, 300, 100); // a click on the notice closes it
    EXPECT_TRUE(pumpUntil({e.get()},
                          [&] { return childrenOf(display_, e->editorWindow()).size() == 31u; }));
}

TEST_F(X11EditorTest, UnusableLogFileIsToldInANotice)
{
    auto e = openEditor();
    installFakeDialog(work_ + "/missing/folder/song.h");
    click(*e, 473 + 35, 180 + 12);
    const std::string notice = waitForNotice(*e, "Cannot create log file");
    EXPECT_NE(notice.find("missing/folder/song.h"), std::string::npos) << notice;
}

// The dialog program asked about the name as typed ("song"); the completed "song.s" is another
// file, asked about in a second run of the program.
TEST_F(X11EditorTest, ReplacingTheCompletedLogNameIsAsked)
{
    const struct {
        const char* question; // the fake question's answer
        bool replaced;
    } cases[] = {{"exit 0", true}, {"exit 1", false}, {"kill -9 $$", false}};
    const std::string file = work_ + "/song.s";
    const std::string kept = "precious\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        auto e = openEditor();
        installFakeDialog(work_ + "/song", c.question);
        std::ofstream(file, std::ios::binary) << kept;
        unlink((work_ + "/question-args").c_str());
        const Window logButton = e->control(473, 180);
        click(*e, 473 + 35, 180 + 12);
        EXPECT_TRUE(pumpUntil({e.get()}, [&] {
            return access((work_ + "/question-args").c_str(), F_OK) == 0;
        })) << "not asked";
        const std::string firstDialog = readFile(work_ + "/dialog-args");
        const std::string question = readFile(work_ + "/question-args");
        for (const std::string& arg :
             {std::string("--title=Save RIR log file\n"),
              "--text=" + file + " already exists.\nDo you want to replace it?\n",
              std::string("--ok-label=Yes\n"), std::string("--cancel-label=No\n")})
            EXPECT_NE(question.find(arg), std::string::npos) << arg << " in\n" << question;
        pump({e.get()}, 50);
        renderBlock(*e);
        if (c.replaced) {
            EXPECT_TRUE(
                pumpUntil({e.get()}, [&] { return nameOf(display_, logButton) == "Log stop"; }));
            click(*e, 473 + 35, 180 + 12);
            renderBlock(*e);
            EXPECT_TRUE(
                pumpUntil({e.get()}, [&] { return nameOf(display_, logButton) == "Log start"; }));
            EXPECT_EQ(readFile(file), ";16-bit range\r\n\t.byte $00\r\n");
            continue;
        }
        pump({e.get()}, 10);
        EXPECT_EQ(nameOf(display_, logButton), "Log start");
        EXPECT_EQ(readFile(file), kept);
        EXPECT_EQ(childrenOf(display_, e->editorWindow()).size(), 31u); // no notice
        // logPath as a cancel leaves it: the next dialog offers what the first did.
        unlink((work_ + "/dialog-args").c_str());
        click(*e, 473 + 35, 180 + 12);
        ASSERT_TRUE(pumpUntil({e.get()},
                              [&] { return access((work_ + "/dialog-args").c_str(), F_OK) == 0; }));
        EXPECT_EQ(readFile(work_ + "/dialog-args"), firstDialog);
        EXPECT_EQ(firstDialog.find("song"), std::string::npos) << firstDialog;
    }
}

// Only a completed name that differs from the typed one and is an existing file is asked about:
// the program asked about the typed one itself, and a folder cannot be replaced.
TEST_F(X11EditorTest, NoQuestionForTheTypedNameOrAFolder)
{
    {
        auto e = openEditor();
        const std::string file = work_ + "/typed.s";
        std::ofstream(file, std::ios::binary) << "old\n";
        installFakeDialog(file, "exit 1");
        click(*e, 473 + 35, 180 + 12);
        renderBlock(*e);
        EXPECT_TRUE(pumpUntil(
            {e.get()}, [&] { return nameOf(display_, e->control(473, 180)) == "Log stop"; }));
        EXPECT_NE(readFile(file), "old\n");
    }
    {
        auto e = openEditor();
        mkdir((work_ + "/folder.s").c_str(), 0755);
        installFakeDialog(work_ + "/folder", "exit 0");
        click(*e, 473 + 35, 180 + 12);
        const std::string notice = waitForNotice(*e, "Cannot create log file");
        EXPECT_NE(notice.find("folder.s"), std::string::npos) << notice;
    }
    EXPECT_NE(access((work_ + "/question-args").c_str(), F_OK), 0);
}

// Closing the editor, or the effect with its editor open, while the question is up: the
// question's process is killed and reaped, and nothing is started or written.
TEST_F(X11EditorTest, ClosingDuringTheQuestionLeavesNothingRunningAndTheFileAsItWas)
{
    const std::string file = work_ + "/song.s";
    for (const bool effectToo : {false, true}) {
        SCOPED_TRACE(effectToo ? "effect closed" : "editor closed");
        auto e = openEditor();
        installFakeDialog(work_ + "/song", "exec sleep 600");
        std::ofstream(file, std::ios::binary) << "precious\n";
        unlink((work_ + "/question-args").c_str());
        click(*e, 473 + 35, 180 + 12);
        ASSERT_TRUE(pumpUntil(
            {e.get()}, [&] { return access((work_ + "/question-args").c_str(), F_OK) == 0; }));
        pump({e.get()}, 10);
        if (effectToo)
            e->fx->close();
        else
            e->fx->dispatch(effEditClose);
        errno = 0;
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1); // no child left, none to reap
        EXPECT_EQ(errno, ECHILD);
        if (!effectToo) { // the effect lives on: idle, audio and a new editor find no question
            for (int i = 0; i < 5; ++i) e->idle();
            renderBlock(*e);
            EXPECT_TRUE(e->open());
            pump({e.get()}, 20);
            EXPECT_EQ(nameOf(display_, e->control(473, 180)), "Log start");
        }
        EXPECT_EQ(readFile(file), "precious\n");
    }
}

TEST_F(X11EditorTest, ClosingWithADialogAndAPasteOpenLeavesNothingRunning)
{
    auto e = openEditor();
    installFakeDialog("wait");
    click(*e, 473 + 35, 180 + 12);
    ASSERT_TRUE(
        pumpUntil({e.get()}, [&] { return access((work_ + "/dialog-args").c_str(), F_OK) == 0; }));
    answerPastes_ = false; // the paste stays pending
    offerClipboard("1 2 3");
    focusEdit(*e, kVolume);
    key(XK_v, ControlMask);
    XSync(display_, False);
    pumpUntil({e.get()}, [&] { return selectionRequests_ > 0; });
    e->fx->dispatch(effEditClose);
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1); // no child left, none to reap
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(e->editorWindow(), 0u);
    for (int i = 0; i < 5; ++i) e->idle(); // idle after close does nothing
    // Open again: a fresh, complete set of controls, the boxes reloaded from the program.
    EXPECT_TRUE(e->open());
    pump({e.get()}, 5);
    EXPECT_EQ(childrenOf(display_, e->editorWindow()).size(), 31u);
    EXPECT_EQ(nameOf(display_, e->control(473, 180)), "Log start");
}

TEST_F(X11EditorTest, HostThatDestroysItsWindowBeforeClosingTheEditor)
{
    auto e = openEditor();
    XDestroyWindow(display_, e->parent()); // the editor's window goes with it
    XSync(display_, False);
    pump({e.get()}, 5);
    e->fx->dispatch(effEditClose);
    EXPECT_EQ(pluginErrors, 0);      // the editor's own errors never reach the host's handler
    auto again = openEditor(0, 300); // the library still works
    EXPECT_EQ(childrenOf(display_, again->editorWindow()).size(), 31u);
}

TEST_F(X11EditorTest, TwoInstancesWithTwoEditorsWorkIndependently)
{
    auto a = openEditor(0, 0);
    auto b = openEditor(0, 300);
    pump({a.get(), b.get()}, 5);
    click(*b, 170 + 12, 10 + 12); // channel 3 in b only
    focusEdit(*a, kVolume);
    key(XK_a, ControlMask);
    type("3 3");
    EXPECT_TRUE(pumpUntil({a.get(), b.get()}, [&] { return textOf(*a, 0, kVolume) == "3 3"; }));
    EXPECT_NE(textOf(*b, 0, kVolume), "3 3");
    EXPECT_TRUE(pumpUntil({a.get(), b.get()}, [&] {
        return b->pixel(170 + 3, 10 + 12) == kShadow && a->pixel(110 + 3, 10 + 12) == kShadow;
    }));
    a.reset(); // closing one leaves the other working
    click(*b, 409 + 25, 180 + 12);
    EXPECT_TRUE(pumpUntil({b.get()}, [&] { return b->state().multi[2] == 1; }));
}

// X clients of this process and their resources, as the X-Resource extension counts them.
struct XResources {
    int clients = 0;
    long resources = 0;
};

XResources countResources(Display* d)
{
    XResources r;
    XResClientIdSpec query{None, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* ids = nullptr;
    if (XResQueryClientIds(d, 1, &query, &count, &ids) != Success) return r;
    std::vector<XID> ours;
    for (long i = 0; i < count; ++i)
        if (XResGetClientPid(&ids[i]) == getpid()) ours.push_back(ids[i].spec.client);
    XResClientIdsDestroy(count, ids);
    r.clients = int(ours.size());
    for (XID client : ours) {
        int types = 0;
        XResType* list = nullptr;
        if (!XResQueryClientResources(d, client, &types, &list)) continue; // True: success
        for (int t = 0; t < types; ++t) r.resources += long(list[t].count);
        XFree(list);
    }
    return r;
}

size_t heapInUse()
{
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    return mallinfo2().uordblks;
#else
    return 0; // the sanitizer's allocator keeps its own books (and its leak check runs at exit)
#endif
}

TEST_F(X11EditorTest, HundredOpenIdleCloseCyclesLeaveNoXResourcesOrMemoryBehind)
{
    Editor e(display_, *library_, 0, 0);
    const XResources before = countResources(display_);
    EXPECT_EQ(before.clients, 1); // this test's own connection
    size_t heapAfterWarmUp = 0;
    for (int cycle = 0; cycle < 100; ++cycle) {
        ASSERT_TRUE(e.open());
        pump({&e}, 3);
        if (cycle == 0) {
            const XResources open = countResources(display_);
            EXPECT_EQ(open.clients, 2); // the editor's own connection
            EXPECT_GT(open.resources, before.resources + 31);
        }
        e.fx->dispatch(effEditClose);
        if (cycle == 9) heapAfterWarmUp = heapInUse();
    }
    XSync(display_, False);
    const XResources after = countResources(display_);
    EXPECT_EQ(after.clients, before.clients);
    EXPECT_EQ(after.resources, before.resources);
    EXPECT_TRUE(childrenOf(display_, e.parent()).empty());
    if (heapAfterWarmUp != 0) {
        EXPECT_LT(heapInUse(), heapAfterWarmUp + 64 * 1024);
    }
}

TEST(X11EditorNoDisplay, OpenAnswersFalseAndNothingChanges)
{
    PluginLibrary library(pluginPath());
    ASSERT_TRUE(library.ok()) << library.error();
    Host host;
    const char* saved = std::getenv("DISPLAY");
    const std::string previous = saved ? saved : "";
    setenv("DISPLAY", ":9999", 1); // no server there
    Instance fx(library.entry()(&Host::callback));
    fx.dispatch(effOpen);
    EXPECT_EQ(fx.effect()->flags & effFlagsHasEditor, effFlagsHasEditor);
    void* data = nullptr;
    const intptr_t size = fx.dispatch(effGetChunk, 0, 0, &data);
    const std::vector<unsigned char> chunkBefore(static_cast<unsigned char*>(data),
                                                 static_cast<unsigned char*>(data) + size);
    EXPECT_EQ(fx.dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(uintptr_t(0x123456))), 0);
    for (int i = 0; i < 3; ++i) fx.dispatch(effEditIdle);
    fx.dispatch(effEditClose);
    const intptr_t sizeAfter = fx.dispatch(effGetChunk, 0, 0, &data);
    EXPECT_EQ(std::vector<unsigned char>(static_cast<unsigned char*>(data),
                                         static_cast<unsigned char*>(data) + sizeAfter),
              chunkBefore);
    ERect* rect = nullptr;
    EXPECT_EQ(fx.dispatch(effEditGetRect, 0, 0, &rect), 1);
    fx.close();
    if (saved)
        setenv("DISPLAY", previous.c_str(), 1);
    else
        unsetenv("DISPLAY");
}

// Screenshots: the editor in a parent window on $DISPLAY, showing the program "Solo" as the
// Windows screenshot does.
int showEditor(int seconds)
{
    PluginLibrary library(pluginPath());
    if (!library.ok()) {
        std::fprintf(stderr, "%s\n", library.error().c_str());
        return 1;
    }
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    Host host;
    {
        Editor e(d, library, 20, 20);
        if (!e.open()) return 1;
        e.fx->dispatch(effSetProgram, 0, 2);
        e.fx->dispatch(effGetProgram); // the program sync that reloads the boxes
        for (int i = 0; i < 20; ++i) {
            e.idle();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::printf("%lu\nREADY\n", static_cast<unsigned long>(e.parent()));
        std::fflush(stdout);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            e.idle();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    XCloseDisplay(d);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Kept loaded as in a host with a toolkit: the font libraries' process-wide state (Xft's
    // FreeType library, fontconfig's configuration), made on the editor's first font and never
    // freed, would otherwise count as a leak once dlclose unloads them with the plug-in.
    for (const char* library : {"libXft.so.2", "libfontconfig.so.1", "libfreetype.so.6"})
        dlopen(library, RTLD_NOW | RTLD_NODELETE);
    if (argc >= 2 && std::strcmp(argv[1], "--show") == 0)
        return showEditor(argc >= 3 ? std::atoi(argv[2]) : 10);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
