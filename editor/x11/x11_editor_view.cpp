// The editor on X11: a child window of the host's window on a display connection of its own,
// one child window per control, text drawn with Xft (antialiased, fontconfig's fonts, no toolkit
// that could fight the host's). Events are serviced from the GUI's idle, never waited for. The
// edit boxes are single-line text fields of our own (TextField) with the X selections for copy
// and paste. All decisions about what the controls do are the GUI's.
#include "editor/editor_view.h"
#include "editor/gui.h"
#include "editor/x11/log_dialog.h"
#include "editor/x11/text_field.h"
#include "plugin/velnor.h"
#include "reglog/log_files.h"

#include <X11/Xatom.h>
#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The Windows editor's colours as its screenshot shows them (button face and shadow of the
// owner-drawn buttons, the light yellow of a text that does not compile).
constexpr uint32_t kFaceColour = 0xf5f5f5;
// The caption's colour is black on this shade as well, so a button that is on differs from one
// that is off by its fill alone.
constexpr uint32_t kShadowColour = 0xa6a6a6;
constexpr uint32_t kErrorLabelColour = 0xffff80;
constexpr uint32_t kHighlightColour = 0x0078d7;
// Fontconfig tries the families in this order and the generic one last, so a system without the
// first two still gets a font. The size is in pixels, so the text keeps its size against the fixed
// control table whatever the screen's resolution.
constexpr const char* kFontPattern = "DejaVu Sans,Liberation Sans,sans-serif:pixelsize=13";
constexpr Time kDoubleClickTime = 500; // ms, as Windows by default
constexpr int kEditInset = 3;          // the border and the text's margin
constexpr const char* kNoDialogMessage =
    "Saving a register log needs a file dialog program, and none was found. Install zenity "
    "(Debian and Ubuntu: sudo apt install zenity) or kdialog, then click \"Log start\" again.";

// Catches the errors of our own display connection while it lives (the host's window may be gone
// or invalid); every other display's errors go to the handler the host had.
class ErrorTrap {
public:
    // Traps must not nest: the statics hold one display and one earlier handler, and an inner trap
    // would store this class's own handler as the earlier one, which would then call itself for a
    // foreign display.
    explicit ErrorTrap(Display* display) : display_(display)
    {
        // Requests sent before the trap are answered first, so their errors do not count as this
        // trap's.
        XSync(display_, False);
        trapped = display_;
        error = 0;
        previous = XSetErrorHandler(&ErrorTrap::handler);
    }
    ~ErrorTrap()
    {
        // X reports errors long after the call that caused them. Waiting here lets those of the
        // trapped requests arrive while the handler is still in place. The display must therefore
        // still be open when a trap ends.
        XSync(display_, False);
        XSetErrorHandler(previous);
        trapped = nullptr;
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Makes a round trip to the server first, so the answer covers the requests made so far under
    // this trap. It keeps only the latest error code, as callers ask no more than whether there
    // was one.
    bool failed()
    {
        XSync(display_, False);
        return error != 0;
    }

private:
    static int handler(Display* display, XErrorEvent* event)
    {
        if (display == trapped) {
            error = event->error_code;
            return 0;
        }
        return previous ? previous(display, event) : 0;
    }

    Display* display_;
    static inline Display* trapped = nullptr;
    static inline int error = 0;
    static inline XErrorHandler previous = nullptr;
};

// Relies on the edit ids being contiguous. FocusIn also passes it the result of a failed find, so
// kNoControl has to stay outside this range.
bool isEditControl(EditorControl c)
{
    return c >= kVolumeEdit && c <= kWaveEdit;
}

// A name that the user chose in the dialog program, completed as the Windows dialog's is. The
// program does not tell which filter was selected: the first ("ASM file") is taken, as the
// dialog opens with it.
bool completeChosenLogFile(VELNOR& effect, const std::string& chosen,
                           char (&completed)[kLogPathCapacity], int32_t& completedType)
{
    completedType = effect.logFileType();
    // The strict comparison leaves room for the terminating zero, and an overlong name never
    // reaches completeLogPath. Both failures end in the same report.
    if (chosen.size() < kLogPathCapacity &&
        completeLogPath(chosen.c_str(), kFirstLogFilter, completed, completedType))
        return true;
    char text[kLogErrorSize];
    unusableLogNameText(chosen.c_str(), text, sizeof text);
    effect.reportLogError(text, true);
    return false;
}

// A directory does not count, as in the Win32 dialog's test. stat follows symbolic links, so a
// link counts by what it points to and a dangling one counts as no file.
bool isExistingFile(const char* path)
{
    struct stat s;
    return stat(path, &s) == 0 && !S_ISDIR(s.st_mode);
}

// Input flows one way: pollEvents hands each event to handle, which changes a text field or the
// focus and reports to gui_.command. Painting flows the other way, with draw asking the GUI for
// the current state of buttons and labels. The GUI may call setText, getText or invalidate from
// inside command, so the members are brought up to date before such a call where the order
// matters.
class X11EditorView final : public EditorView {
public:
    // Opens nothing yet; the connection and the windows come with create and go with destroy,
    // which may alternate over the view's life.
    explicit X11EditorView(GUI& gui) : gui_(gui) {}
    ~X11EditorView() override { destroy(); }

    // parentWindow carries the X window's number in the pointer's value and is not dereferenced. A
    // bad number does not fail inside build: the error comes back asynchronously, and
    // trap.failed() waits for it. Any failure releases what was built, so isCreated is false
    // afterwards.
    bool create(void* parentWindow) override
    {
        destroy();
        display_ = XOpenDisplay(nullptr);
        if (display_ == nullptr) return false;
        bool complete = false;
        {
            // The inner block ends the trap before destroy runs, because the trap's destructor
            // still talks to the display and destroy sets up a trap of its own.
            ErrorTrap trap(display_);
            complete = build(Window(reinterpret_cast<uintptr_t>(parentWindow))) && !trap.failed();
        }
        if (!complete) destroy();
        return complete;
    }

    // Can be called at any time, also twice or after a build that stopped halfway: each resource
    // is released only if it was made. A running dialog is ended even when no display is open.
    void destroy() override
    {
        dialog_.cancel();
        if (display_ == nullptr) return;
        {
            // The host may have destroyed its window, and ours with it, before closing us.
            ErrorTrap trap(display_);
            // The control windows are not destroyed one by one, since they go with window_ below;
            // only their Xft drawables need freeing, and that while the windows may still exist.
            // The reset also drops the texts, and the next build starts again from the table's.
            for (Control& control : controls_) {
                if (control.draw) XftDrawDestroy(control.draw);
                control = Control{};
            }
            if (noticeDraw_) XftDrawDestroy(noticeDraw_);
            noticeDraw_ = nullptr;
            notice_ = 0;
            if (window_) XDestroyWindow(display_, window_);
            window_ = 0;
            if (visual_ != nullptr)
                for (XftColor* c : {&black_, &white_, &face_, &shadow_, &yellow_, &highlight_})
                    XftColorFree(display_, visual_, colormap_, c);
            if (font_) XftFontClose(display_, font_);
            font_ = nullptr;
            if (gc_) XFreeGC(display_, gc_);
            gc_ = nullptr;
            if (textCursor_) XFreeCursor(display_, textCursor_);
            textCursor_ = 0;
        }
        // Comes after the block above, so that the trap has made its last round trip while the
        // connection was open.
        XCloseDisplay(display_);
        display_ = nullptr;
        // The interaction state refers to windows that are gone. It is reset without a kill-focus
        // notification, so closing the editor does not run commands.
        focusedEdit_ = focusedButton_ = pressed_ = kNoControl;
        dragging_ = false;
        paste_ = Paste{};
        clipboard_.clear();
        primary_.clear();
        lastClickControl_ = kNoControl;
    }

    bool isCreated() const override { return display_ != nullptr; }

    void setText(EditorControl control, const char* text) override
    {
        // A closed editor ignores the text rather than keeping it for the next create.
        if (!valid(control)) return;
        Control& c = controls_[control];
        if (isEditControl(control)) {
            c.field.setText(text);
            c.scroll = 0;
            draw(control);
            gui_.command(control, kEditChanged); // as a native edit box reports its new text
            return;
        }
        // Stores the caption but does not repaint; the window shows it at the next invalidate or
        // Expose.
        c.caption = text;
        XStoreName(display_, c.window, text);
    }

    // size counts the terminator and the result does not: with size 8, a text of 10 characters
    // gives 7 characters, a zero and the answer 7. An unknown control or a closed editor gives an
    // empty string, and a size of zero or less leaves the buffer untouched.
    int getText(EditorControl control, char* buffer, int size) override
    {
        if (size <= 0) return 0;
        buffer[0] = 0;
        if (!valid(control)) return 0;
        const Control& c = controls_[control];
        const std::string& text = isEditControl(control) ? c.field.text() : c.caption;
        const int n = int(text.size()) < size - 1 ? int(text.size()) : size - 1;
        std::memcpy(buffer, text.data(), size_t(n));
        buffer[n] = 0;
        return n;
    }

    // Paints at once instead of asking the server for an Expose. The flush matters because the
    // requests would otherwise wait in Xlib's buffer until the next poll.
    void invalidate(EditorControl control) override
    {
        if (!valid(control)) return;
        draw(control);
        XFlush(display_);
    }

    bool chooseLogFile(VELNOR& /*effect*/) override { return false; } // never modal here

    // Returns without waiting; the chosen name comes back through pollEvents. The answer is true
    // even when a dialog is already up or none could start, since the user then sees that dialog
    // or a notice instead.
    bool startLogFileDialog(VELNOR& effect) override
    {
        if (display_ == nullptr || dialog_.running()) return true;
        // Looked up at every start, so a program installed while the editor is open is found at
        // the next click. The path is kept for the replace question, which runs the same program.
        dialogProgram_ = LogDialog::findProgram(std::getenv("PATH"));
        if (dialogProgram_.empty()) {
            showMessage(kNoDialogMessage);
        } else if (!dialog_.start(dialogProgram_, effect.logFilePath(), topLevel())) {
            cannotStartDialog();
        }
        return true;
    }

    // Shows a notice over the controls and returns at once; a click on it closes it. There is one
    // notice, so a second message replaces the text of the first.
    void showMessage(const char* text) override
    {
        if (display_ == nullptr) return;
        noticeText_ = text;
        if (notice_ == 0) {
            XSetWindowAttributes a{};
            a.background_pixel = white_.pixel;
            a.border_pixel = black_.pixel;
            a.event_mask = ExposureMask | ButtonPressMask;
            // Placed 40 pixels in from the left with 80 less than the editor's width, which leaves
            // about the same margin on the right. Depth and visual are inherited from window_,
            // which is what makes visual_ right for the Xft drawable below.
            notice_ = XCreateWindow(display_, window_, 40, 35, kEditorWidth - 80, 145, 1,
                                    CopyFromParent, InputOutput, CopyFromParent,
                                    CWBackPixel | CWBorderPixel | CWEventMask, &a);
            noticeDraw_ = XftDrawCreate(display_, notice_, visual_, colormap_);
        }
        XStoreName(display_, notice_, text);
        XMapRaised(display_, notice_);
        // A notice that is already up gets no Expose for a new text, so it is drawn here. For a
        // newly mapped one the Expose that follows draws it again.
        drawNotice();
        XFlush(display_);
    }

    void pollEvents() override
    {
        // XNextEvent would block on an empty queue, so XPending is asked first. display_ is tested
        // at each turn because an event can run a GUI command, and a command that leads to destroy
        // closes the connection inside this loop.
        while (display_ != nullptr && XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            handle(event);
        }
        std::string chosen;
        bool replace = false;
        // At most one of the two answers is true, as the child either asks for a path or asks Yes
        // or No. nameChosen may start the question right here; its answer is then picked up by a
        // later call.
        if (dialog_.poll(chosen)) {
            nameChosen(chosen);
        } else if (dialog_.pollAnswer(replace)) {
            if (replace)
                acceptLogFile();
            else
                gui_.logFileChosen(false); // as a cancel: logPath and the file as they were
        }
        if (display_ != nullptr) XFlush(display_);
    }

private:
    // Plain handles with no destructor: overwriting a Control frees neither the window nor the
    // drawable, which is destroy's work. Labels and buttons use caption, edit boxes use field and
    // scroll.
    struct Control {
        Window window = 0;
        XftDraw* draw = nullptr;
        std::string caption;
        TextField field{kEditTextLimit};
        int scroll = 0; // pixels of an edit box's text left of its visible area
    };

    // The one paste that waits for another program's answer. target is the format last asked for,
    // which tells pasteArrived whether it can still fall back to Latin-1; kNoControl means that
    // nothing is awaited.
    struct Paste {
        EditorControl control = kNoControl;
        Atom target = None;
        Atom selection = None;
    };

    void cannotStartDialog()
    {
        showMessage(("Cannot start the file dialog program " + dialogProgram_ + ".").c_str());
    }

    // The dialog asked about the name as typed; an added extension names another file, which
    // the user chose to be asked about as well. logPath changes only once the name is accepted.
    void nameChosen(const std::string& chosen)
    {
        // An empty name is a cancel or a failed program and needs no message. For an unusable name
        // completeChosenLogFile has already reported the reason, so both cases end as a cancel.
        if (chosen.empty() ||
            !completeChosenLogFile(*gui_.plugin, chosen, completedPath_, completedType_)) {
            gui_.logFileChosen(false);
            return;
        }
        if (chosen == completedPath_ || !isExistingFile(completedPath_)) {
            acceptLogFile();
            return;
        }
        char question[kLogPathCapacity + 64];
        replaceLogFileQuestion(completedPath_, question, sizeof question);
        // topLevel queries the server, so the display is tested before it is called. The completed
        // name waits in the members, because the answer arrives in a later pollEvents.
        if (display_ == nullptr || !dialog_.ask(dialogProgram_, question, topLevel()))
            cannotStartDialog();
    }

    // The path and type go to the effect first: logFileChosen(true) starts the log and expects
    // both to be set.
    void acceptLogFile()
    {
        gui_.plugin->setLogFile(completedPath_, completedType_);
        gui_.logFileChosen(true);
    }

    // On false it leaves whatever it has made so far to create, which calls destroy. On true the
    // requests have only been sent, not confirmed.
    bool build(Window parent)
    {
        const int screen = DefaultScreen(display_);
        visual_ = DefaultVisual(display_, screen);
        colormap_ = DefaultColormap(display_, screen);
        // The default visual rather than the parent's: a host may use one with alpha.
        if (!colour(black_, 0x000000) || !colour(white_, 0xffffff) || !colour(face_, kFaceColour) ||
            !colour(shadow_, kShadowColour) || !colour(yellow_, kErrorLabelColour) ||
            !colour(highlight_, kHighlightColour))
            return false;
        // Xft frees a closed font at once rather than from its close-display hook, which runs
        // after Xrender has forgotten the display and so leaves Xrender a stale record for it:
        // the next connection at the same address then sends garbage requests.
        if (FcPattern* defaults = FcPatternCreate()) {
            // Xft keeps this pattern as the display's defaults, so it is not destroyed here.
            FcPatternAddInteger(defaults, XFT_MAX_UNREF_FONTS, 0);
            XftDefaultSet(display_, defaults);
        }
        font_ = XftFontOpenName(display_, screen, kFontPattern);
        if (font_ == nullptr) return false;
        // Measures the advance of each possible byte once, so that text widths, caret positions
        // and mouse hits are sums over this table. xOff is the distance to the next glyph's
        // origin, not the width of the ink, which is also how XftDrawString8 steps from glyph to
        // glyph.
        for (int b = 0; b < 256; ++b) {
            const FcChar8 byte = FcChar8(b);
            XGlyphInfo extents;
            XftTextExtents8(display_, font_, &byte, 1, &extents);
            advance_[b] = extents.xOff;
        }

        XSetWindowAttributes a{};
        a.background_pixel = face_.pixel;
        // With a visual that may differ from the parent's, X demands an explicit border pixel and
        // colormap. The inherited defaults would make the creation fail with BadMatch, even though
        // the border is 0 wide.
        a.border_pixel = 0;
        a.colormap = colormap_;
        a.event_mask = ExposureMask | KeyPressMask; // keys that reach the window itself: swallowed
        window_ = XCreateWindow(display_, parent, 0, 0, unsigned(gui_.rect.right - gui_.rect.left),
                                unsigned(gui_.rect.bottom - gui_.rect.top), 0,
                                DefaultDepth(display_, screen), InputOutput, visual_,
                                CWBackPixel | CWBorderPixel | CWColormap | CWEventMask, &a);
        XStoreName(display_, window_, "KORAV");
        // One context serves the controls too, since they inherit this window's depth. Its
        // foreground and clip are therefore shared state: drawing code sets its own colour and
        // takes any clip off again.
        gc_ = XCreateGC(display_, window_, 0, nullptr);
        textCursor_ = XCreateFontCursor(display_, XC_xterm);
        // Atoms are numbers of one server, so they are fetched anew with each connection.
        clipboardAtom_ = XInternAtom(display_, "CLIPBOARD", False);
        utf8Atom_ = XInternAtom(display_, "UTF8_STRING", False);
        targetsAtom_ = XInternAtom(display_, "TARGETS", False);
        textAtom_ = XInternAtom(display_, "TEXT", False);
        pasteAtom_ = XInternAtom(display_, "VELNOR_PASTE", False);

        for (const EditorControlLayout& item : kEditorControls) {
            Control& c = controls_[item.id];
            XSetWindowAttributes ca{};
            unsigned long mask = CWBackPixel | CWEventMask;
            ca.background_pixel = face_.pixel;
            // Labels ask for nothing more, so a press on a label is not reported to this
            // connection.
            ca.event_mask = ExposureMask;
            if (item.kind == EditorControlClass::button) {
                ca.event_mask |= ButtonPressMask | ButtonReleaseMask;
            } else if (item.kind == EditorControlClass::edit) {
                ca.background_pixel = white_.pixel;
                // Motion is wanted only while the first button is down, for selecting by dragging.
                // Keys and focus changes are selected on the boxes because they take the X focus
                // themselves.
                ca.event_mask |= ButtonPressMask | ButtonReleaseMask | Button1MotionMask |
                                 KeyPressMask | FocusChangeMask;
            }
            c.window = XCreateWindow(display_, window_, item.x, item.y, unsigned(item.width),
                                     unsigned(item.height), 0, CopyFromParent, InputOutput,
                                     CopyFromParent, mask, &ca);
            c.draw = XftDrawCreate(display_, c.window, visual_, colormap_);
            if (c.draw == nullptr) return false;
            if (item.kind == EditorControlClass::edit) {
                // Keeps scrolled text off the one-pixel frame: in a box 100 wide, glyphs show only
                // in columns 1 to 98. It covers Xft drawing only; fills through gc_ need their own
                // clip.
                XRectangle inside{1, 1, static_cast<unsigned short>(item.width - 2),
                                  static_cast<unsigned short>(item.height - 2)};
                XftDrawSetClipRectangles(c.draw, 0, 0, &inside, 1);
                // Sets the field directly rather than through setText, so no kEditChanged reaches
                // the GUI while the windows are still being built.
                c.field.setText(item.text);
                XStoreName(display_, c.window, "edit");
            } else {
                c.caption = item.text;
                XStoreName(display_, c.window, item.text);
            }
        }
        // The children are mapped while their parent is still hidden, so the editor appears as a
        // whole with the last call.
        XMapSubwindows(display_, window_);
        XMapWindow(display_, window_);
        return true;
    }

    bool colour(XftColor& out, uint32_t rgb)
    {
        XRenderColor c;
        // Multiplying by 0x101 spreads 8 bits over 16 so that both ends are exact: 0xff becomes
        // 0xffff, 0xa6 becomes 0xa6a6 and 0 stays 0.
        c.red = static_cast<unsigned short>(((rgb >> 16) & 0xff) * 0x101);
        c.green = static_cast<unsigned short>(((rgb >> 8) & 0xff) * 0x101);
        c.blue = static_cast<unsigned short>((rgb & 0xff) * 0x101);
        c.alpha = 0xffff;
        return XftColorAllocValue(display_, visual_, colormap_, &c, &out) != 0;
    }

    // The table is in creation order; the controls are kept by id.
    static const EditorControlLayout& layoutOf(EditorControl id)
    {
        for (const EditorControlLayout& item : kEditorControls)
            if (item.id == id) return item;
        // Reached only for an id without a row in the table; it keeps the returned reference
        // valid.
        return kEditorControls[0];
    }

    // Guards the calls that come from the GUI. The drawing helpers do not check again and index
    // controls_ directly.
    bool valid(EditorControl control) const
    {
        return display_ != nullptr && control >= 0 && control < kNumEditorControls;
    }

    // Answers kNoControl for the editor window, for the notice and for windows already destroyed,
    // so a late event for one of them falls through harmlessly in the callers.
    EditorControl find(Window window) const
    {
        for (int i = 0; i < kNumEditorControls; ++i)
            if (controls_[i].window == window) return EditorControl(i);
        return kNoControl;
    }

    // The host's top-level window, which the dialog program stays above.
    Window topLevel() const
    {
        Window w = window_;
        while (true) {
            Window root = 0;
            Window parent = 0;
            Window* children = nullptr;
            unsigned count = 0;
            // Climbs one parent per round trip until the next one up is the root. Xlib allocates
            // the list of children at each step, so it is freed although only the parent is used.
            // The 0 on failure tells the dialog that it has no window to stay above.
            if (!XQueryTree(display_, w, &root, &parent, &children, &count)) return 0;
            if (children) XFree(children);
            if (parent == root || parent == 0) return w;
            w = parent;
        }
    }

    // Covers the characters from "from" up to but not including "to". The cast matters where char
    // is signed: byte 0xe9 has to index entry 233, not a negative one.
    int textWidth(const std::string& text, int from, int to) const
    {
        int width = 0;
        for (int i = from; i < to; ++i) width += advance_[static_cast<unsigned char>(text[i])];
        return width;
    }

    // x is where the character at "from" starts, not the start of the whole text, and y is the
    // baseline. An empty range draws nothing.
    void drawText(XftDraw* draw, const XftColor& colour, int x, int y, const std::string& text,
                  int from, int to)
    {
        if (to > from)
            XftDrawString8(draw, &colour, font_, x, y,
                           reinterpret_cast<const FcChar8*>(text.data() + from), to - from);
    }

    void fill(Window window, const XftColor& colour, int x, int y, int width, int height)
    {
        // A negative size would turn into a huge one in the unsigned arguments below.
        if (width <= 0 || height <= 0) return;
        XSetForeground(display_, gc_, colour.pixel);
        XFillRectangle(display_, window, gc_, x, y, unsigned(width), unsigned(height));
    }

    // Repaints the whole control and asks the GUI for its state each time, so there is no stored
    // "on" or highlight flag to keep in step. The caller makes sure that the id is valid and the
    // display open.
    void draw(EditorControl id)
    {
        const EditorControlLayout& item = layoutOf(id);
        Control& c = controls_[id];
        if (item.kind == EditorControlClass::label) {
            // A static's text cell takes the text background colour, the rest the face.
            fill(c.window, face_, 0, 0, item.width, item.height);
            if (gui_.labelHighlighted(id))
                fill(c.window, yellow_, 0, 0, textWidth(c.caption, 0, int(c.caption.size())),
                     font_->ascent + font_->descent);
            drawText(c.draw, black_, 0, font_->ascent, c.caption, 0, int(c.caption.size()));
        } else if (item.kind == EditorControlClass::button) {
            drawButton(c, item, gui_.isOn(id) ? shadow_ : face_);
        } else {
            drawEdit(id);
        }
    }

    // Win32's RoundRect with a 5 by 5 corner ellipse, the caption centred 4 pixels below the top.
    void drawButton(Control& c, const EditorControlLayout& item, const XftColor& colour)
    {
        const short w = short(item.width);
        const short h = short(item.height);
        // Paints the four corners that lie outside the outline below.
        fill(c.window, face_, 0, 0, w, h);
        XPoint outline[] = {{2, 0},
                            {short(w - 3), 0},
                            {short(w - 1), 2},
                            {short(w - 1), short(h - 3)},
                            {short(w - 3), short(h - 1)},
                            {2, short(h - 1)},
                            {0, short(h - 3)},
                            {0, 2},
                            {2, 0}};
        XSetForeground(display_, gc_, colour.pixel);
        // Takes 8 of the 9 points, as a filled polygon closes itself. The line drawing needs the
        // ninth, equal to the first, to draw the last corner.
        XFillPolygon(display_, c.window, gc_, outline, 8, Convex, CoordModeOrigin);
        XSetForeground(display_, gc_, black_.pixel);
        XDrawLines(display_, c.window, gc_, outline, 9, CoordModeOrigin);
        const int width = textWidth(c.caption, 0, int(c.caption.size()));
        drawText(c.draw, black_, (item.width - width) / 2, 4 + font_->ascent, c.caption, 0,
                 int(c.caption.size()));
    }

    // Draws the text in three runs: before the selection, the selection in white on the highlight,
    // and after it. Without the focus s and e are both 0, so the first two runs are empty and the
    // third is the whole text, which hides selection and caret while the field keeps them.
    void drawEdit(EditorControl id)
    {
        const EditorControlLayout& item = layoutOf(id);
        Control& c = controls_[id];
        const TextField& f = c.field;
        const std::string& text = f.text();
        fill(c.window, white_, 1, 1, item.width - 2, item.height - 2);
        XSetForeground(display_, gc_, black_.pixel);
        XDrawRectangle(display_, c.window, gc_, 0, 0, unsigned(item.width - 1),
                       unsigned(item.height - 1));
        // Window position of the first character. With a scroll of 40 it is 3 - 40 = -37, and the
        // clip cuts off what lies left of the frame.
        const int x0 = kEditInset - c.scroll;
        const int top = (item.height - (font_->ascent + font_->descent)) / 2;
        const int baseline = top + font_->ascent;
        const bool focused = focusedEdit_ == id;
        const int s = focused ? f.selectionStart() : 0;
        const int e = focused ? f.selectionEnd() : 0;
        const int n = int(text.size());
        drawText(c.draw, black_, x0, baseline, text, 0, s);
        if (e > s) {
            const int xs = x0 + textWidth(text, 0, s);
            XRectangle inside{1, 1, static_cast<unsigned short>(item.width - 2),
                              static_cast<unsigned short>(item.height - 2)};
            // The Xft clip does not apply to XFillRectangle, so the highlight needs this one. It
            // has to come off again below, because other controls draw with the same context.
            XSetClipRectangles(display_, gc_, 0, 0, &inside, 1, Unsorted);
            fill(c.window, highlight_, xs, top, textWidth(text, s, e),
                 font_->ascent + font_->descent);
            XSetClipMask(display_, gc_, None);
            drawText(c.draw, white_, xs, baseline, text, s, e);
        }
        drawText(c.draw, black_, x0 + textWidth(text, 0, e), baseline, text, e, n);
        if (focused) {
            const int x = x0 + textWidth(text, 0, f.caret());
            // A caret scrolled out of the box would otherwise be drawn over the frame.
            if (x >= 1 && x < item.width - 1) {
                XSetForeground(display_, gc_, black_.pixel);
                XDrawLine(display_, c.window, gc_, x, top, x, top + font_->ascent + font_->descent);
            }
        }
    }

    // Keeps the caret inside the visible part, scrolling by a quarter of the width as Windows does.
    void scrollToCaret(EditorControl id)
    {
        Control& c = controls_[id];
        const int visible = layoutOf(id).width - 2 * kEditInset;
        const std::string& text = c.field.text();
        const int caretX = textWidth(text, 0, c.field.caret());
        // With 100 visible pixels and a text 300 wide, a caret at 150 gives 150 - 100 + 25 = 75,
        // so it shows 75 pixels in. Moving back to 60 gives 60 - 25 = 35, so it shows 25 pixels
        // in.
        if (caretX < c.scroll) c.scroll = caretX - visible / 4;
        if (caretX > c.scroll + visible - 1) c.scroll = caretX - visible + visible / 4;
        const int whole = textWidth(text, 0, int(text.size()));
        // Stops blank space from opening on the right after deletions: a text 150 wide in 100
        // visible pixels scrolls at most 51. The test for negative values has to come after this
        // one, since a text shorter than the box makes the limit negative.
        if (c.scroll > whole - visible + 1) c.scroll = whole - visible + 1;
        if (c.scroll < 0) c.scroll = 0;
    }

    // Gives the caret position nearest to x by comparing with the middle of each glyph. Unscrolled
    // with glyphs 8 wide, x = 6 gives 0 and x = 7 gives 1, as the first middle is 3 + 4 = 7. Past
    // the last glyph it gives the text's length. A negative x can still hit characters scrolled
    // out on the left, which is how a drag reaches them.
    int hit(EditorControl id, int x) const
    {
        const Control& c = controls_[id];
        const std::string& text = c.field.text();
        int position = 0;
        int left = kEditInset - c.scroll;
        for (; position < int(text.size()); ++position) {
            const int w = advance_[static_cast<unsigned char>(text[size_t(position)])];
            if (x < left + w / 2) break;
            left += w;
        }
        return position;
    }

    void drawNotice()
    {
        if (notice_ == 0) return;
        // The notice's own width less a margin of 10 pixels on each side.
        const int width = kEditorWidth - 80 - 20;
        XClearWindow(display_, notice_);
        std::vector<std::string> lines;
        std::string line;
        std::string word;
        // Words are placed when a space is met, so the added one makes sure that the last word is
        // placed too.
        const std::string text = noticeText_ + " ";
        for (char ch : text) {
            if (ch != ' ') {
                word += ch;
                continue;
            }
            const std::string joined = line.empty() ? word : line + " " + word;
            if (textWidth(joined, 0, int(joined.size())) <= width) {
                line = joined;
            } else {
                // Ends the current line and starts the next with this word. The line then stays
                // open, so the following words can still join it.
                if (!line.empty()) lines.push_back(line);
                line.clear();
                for (char part : word) { // a word wider than the notice (a path) breaks anywhere
                    if (textWidth(line + part, 0, int(line.size()) + 1) > width) {
                        lines.push_back(line);
                        line.clear();
                    }
                    line += part;
                }
            }
            word.clear();
        }
        if (!line.empty()) lines.push_back(line);
        lines.emplace_back("");
        lines.emplace_back("(Click here to close this notice.)");
        const int step = font_->ascent + font_->descent + 2;
        int y = 10 + font_->ascent;
        for (const std::string& l : lines) {
            drawText(noticeDraw_, black_, 10, y, l, 0, int(l.size()));
            y += step;
        }
    }

    void handle(XEvent& event)
    {
        switch (event.type) {
        case Expose:
            // A nonzero count announces further Expose events for the same window. As painting is
            // always of the whole window, only the last one needs an answer.
            if (event.xexpose.count != 0) break;
            if (event.xexpose.window == notice_) {
                drawNotice();
            } else if (EditorControl c = find(event.xexpose.window); c != kNoControl) {
                draw(c);
            }
            break;
        case ButtonPress:
            if (event.xbutton.window == notice_) {
                // The drawable goes before the window it draws on. Setting notice_ to 0 makes the
                // next showMessage build a new notice.
                XftDrawDestroy(noticeDraw_);
                noticeDraw_ = nullptr;
                XDestroyWindow(display_, notice_);
                notice_ = 0;
            } else {
                press(event.xbutton);
            }
            break;
        case ButtonRelease:
            release(event.xbutton);
            break;
        case MotionNotify:
            // dragging_ is false after a double click, so small movements before the release do
            // not undo the word's selection.
            if (dragging_ && pressed_ != kNoControl && isEditControl(pressed_)) {
                controls_[pressed_].field.moveTo(hit(pressed_, event.xmotion.x), true);
                edited(pressed_, false, event.xmotion.time);
            }
            break;
        case KeyPress:
            // The key goes to the box in focusedEdit_, whichever window the event names. With no
            // box focused it is dropped here.
            if (focusedEdit_ != kNoControl) key(event.xkey);
            break;
        case FocusIn:
            // NotifyPointer only says that the pointer is over the window while the focus is
            // elsewhere; taking it for a real focus would show a caret in the wrong box.
            if (EditorControl c = find(event.xfocus.window);
                isEditControl(c) && event.xfocus.detail != NotifyPointer) {
                focusedEdit_ = c;
                draw(c);
            }
            break;
        case FocusOut:
            // The test against kNoControl is needed because find answers kNoControl for an unknown
            // window, which would equal focusedEdit_ when no box is focused. With NotifyInferior
            // the focus only moves to a child, so the box keeps its caret.
            if (EditorControl c = find(event.xfocus.window);
                c == focusedEdit_ && c != kNoControl && event.xfocus.detail != NotifyPointer &&
                event.xfocus.detail != NotifyInferior) {
                focusedEdit_ = kNoControl;
                draw(c);
            }
            break;
        case SelectionRequest:
            serveSelection(event.xselectionrequest);
            break;
        case SelectionClear:
            // Another program has taken the selection over, so this copy will not be asked for
            // again.
            if (event.xselectionclear.selection == clipboardAtom_) clipboard_.clear();
            if (event.xselectionclear.selection == XA_PRIMARY) primary_.clear();
            break;
        case SelectionNotify:
            pasteArrived(event.xselection);
            break;
        default:
            break;
        }
    }

    // Must be called once for each press that counts, as it also records the press. For presses on
    // one control at 1000, 1400 and 1700 ms, the second is double (400 ms) and clears the record,
    // so the third is single although only 300 ms have passed.
    bool doubleClick(EditorControl c, const XButtonEvent& e)
    {
        const bool isDouble = c == lastClickControl_ && e.time - lastClickTime_ <= kDoubleClickTime;
        lastClickControl_ = isDouble ? kNoControl : c; // a third press starts again
        lastClickTime_ = e.time;
        return isDouble;
    }

    // The focus moves to a button as on Windows: the one that had it hears first.
    void focusButton(EditorControl c)
    {
        if (focusedButton_ == c) return;
        const EditorControl previous = focusedButton_;
        // Set before the notifications, so a command that looks at the view finds the new focus
        // already in place.
        focusedButton_ = c;
        if (previous != kNoControl) gui_.command(previous, kButtonKillFocus);
        if (c != kNoControl) gui_.command(c, kButtonSetFocus);
    }

    // Takes the focus from a button first, so the GUI hears that loss before any edit begins. The
    // box left behind is redrawn without its caret.
    void focusEdit(EditorControl c, Time time)
    {
        focusButton(kNoControl);
        const EditorControl previous = focusedEdit_;
        focusedEdit_ = c;
        if (previous != kNoControl && previous != c) draw(previous);
        // Hosts differ in forwarding keys to an embedded window: the box takes the focus itself.
        ErrorTrap trap(display_);
        // The server refuses this with an error if the window is not viewable, for instance when
        // the host has hidden the editor; the trap keeps that from the host's handler.
        XSetInputFocus(display_, controls_[c].window, RevertToParent, time);
    }

    void press(const XButtonEvent& e)
    {
        const EditorControl c = find(e.window);
        if (c == kNoControl) return;
        const EditorControlClass kind = layoutOf(c).kind;
        if (kind == EditorControlClass::button) {
            if (e.button != Button1) return;
            const bool isDouble = doubleClick(c, e);
            if (focusedEdit_ != kNoControl) {
                const EditorControl edit = focusedEdit_;
                // The X focus may stay on the edit box, but with this cleared its keys are dropped
                // until the box is clicked again.
                focusedEdit_ = kNoControl;
                draw(edit);
            }
            focusButton(c);
            // Reported at the press and after the focus change. The release that follows still
            // reports kButtonClicked, so a double click gives both.
            if (isDouble) gui_.command(c, kButtonDoubleClicked);
            pressed_ = c;
        } else if (kind == EditorControlClass::edit) {
            TextField& f = controls_[c].field;
            if (e.button == Button1) {
                focusEdit(c, e.time);
                if (doubleClick(c, e)) {
                    f.selectWordAt(hit(c, e.x));
                    dragging_ = false;
                } else {
                    // A plain press sets caret and anchor; with Shift the anchor stays and the
                    // selection grows to the click. The drag that may follow extends from the same
                    // anchor.
                    f.moveTo(hit(c, e.x), (e.state & ShiftMask) != 0);
                    dragging_ = true;
                }
                pressed_ = c;
                edited(c, false, e.time);
            } else if (e.button == Button2) { // X's middle-click paste of the primary selection
                focusEdit(c, e.time);
                // Collapsing the selection does not clear primary_, as edited replaces it only
                // when something is selected. A text selected in this box can therefore be pasted
                // elsewhere in the same box.
                f.moveTo(hit(c, e.x), false);
                edited(c, false, e.time);
                requestPaste(c, XA_PRIMARY, e.time);
            }
        }
    }

    // X sends the release to the window that was pressed even when the pointer has left it. Hence
    // the position test: dragging off a button before letting go cancels the click.
    void release(const XButtonEvent& e)
    {
        const EditorControl c = find(e.window);
        if (e.button != Button1 || c == kNoControl || c != pressed_) return;
        pressed_ = kNoControl;
        dragging_ = false;
        const EditorControlLayout& item = layoutOf(c);
        const bool inside = e.x >= 0 && e.y >= 0 && e.x < item.width && e.y < item.height;
        if (item.kind == EditorControlClass::button && inside) gui_.command(c, kButtonClicked);
    }

    void key(XKeyEvent& e)
    {
        const EditorControl c = focusedEdit_;
        TextField& f = controls_[c].field;
        char typed[8];
        KeySym sym = NoSymbol;
        const int n = XLookupString(&e, typed, sizeof typed, &sym, nullptr);
        const bool ctrl = (e.state & ControlMask) != 0;
        const bool shift = (e.state & ShiftMask) != 0;
        bool changed = false;
        switch (sym) {
        case XK_BackSpace:
            changed = f.backspace();
            break;
        case XK_Delete:
        case XK_KP_Delete:
            // Shift+Delete cuts, so the copy has to be taken before the selection is deleted.
            if (shift) copy(c, e.time);
            changed = shift ? f.deleteSelection() : f.deleteForward();
            break;
        case XK_Left:
        case XK_KP_Left:
            f.left(shift);
            break;
        case XK_Right:
        case XK_KP_Right:
            f.right(shift);
            break;
        case XK_Home:
        case XK_KP_Home:
            f.home(shift);
            break;
        case XK_End:
        case XK_KP_End:
            f.end(shift);
            break;
        case XK_Insert:
        case XK_KP_Insert:
            // Here and for Ctrl+V, changed stays false: the paste reports its own change, either
            // at once or when the other program's data arrives.
            if (shift) requestPaste(c, clipboardAtom_, e.time);
            if (ctrl) copy(c, e.time);
            break;
        default:
            if (ctrl) {
                // Key symbols below 0x100 are Latin-1 codes. Lowering the case lets the shortcuts
                // work with Caps Lock or Shift, where 'C' arrives instead of 'c'.
                switch (sym < 0x100 ? std::tolower(int(sym)) : 0) {
                case 'a':
                    f.selectAll();
                    break;
                case 'c':
                    copy(c, e.time);
                    break;
                case 'x':
                    copy(c, e.time);
                    changed = f.deleteSelection();
                    break;
                case 'v':
                    requestPaste(c, clipboardAtom_, e.time);
                    break;
                default:
                    break;
                }
            } else if (n == 1) {
                changed = f.insert(std::string(typed, 1));
            }
            break;
        }
        // Called for unchanged texts too, because the caret or the selection may have moved.
        edited(c, changed, e.time);
    }

    // After every edit or caret move: scroll, repaint, offer the selection as PRIMARY, and report
    // a changed text as the Win32 edit control's EN_CHANGE does.
    void edited(EditorControl c, bool changed, Time time)
    {
        // Comes before the painting, which uses the scroll offset set here.
        scrollToCaret(c);
        draw(c);
        const TextField& f = controls_[c].field;
        // When the selection collapses, the last selected text stays on offer as PRIMARY, as X
        // users expect.
        if (f.hasSelection()) {
            primary_ = f.selectedText();
            XSetSelectionOwner(display_, XA_PRIMARY, window_, time);
        }
        // Last, so that a GUI that reads the box from inside the command gets the finished state.
        if (changed) gui_.command(c, kEditChanged);
    }

    // Without a selection the clipboard keeps what it had. X stores no copy itself: the text stays
    // here and is handed out by serveSelection on request, so it is available only while the
    // editor is open.
    void copy(EditorControl c, Time time)
    {
        const TextField& f = controls_[c].field;
        if (!f.hasSelection()) return;
        clipboard_ = f.selectedText();
        XSetSelectionOwner(display_, clipboardAtom_, window_, time);
    }

    void requestPaste(EditorControl c, Atom selection, Time time)
    {
        if (XGetSelectionOwner(display_, selection) == window_) { // our own copy, no round trip
            const std::string text = selection == XA_PRIMARY ? primary_ : clipboard_;
            edited(c, controls_[c].field.insert(text), time);
            return;
        }
        // A new request replaces one still waiting. The answer comes as a SelectionNotify in a
        // later poll, so a slow or dead owner never holds up the host.
        paste_ = Paste{c, utf8Atom_, selection};
        // Removes what an earlier transfer may have left, so old data cannot be read as the new
        // answer.
        XDeleteProperty(display_, window_, pasteAtom_);
        XConvertSelection(display_, selection, utf8Atom_, pasteAtom_, window_, time);
    }

    void pasteArrived(const XSelectionEvent& e)
    {
        // Drops answers that nobody waits for, such as one for a different selection than the last
        // requested.
        if (e.requestor != window_ || paste_.control == kNoControl ||
            e.selection != paste_.selection)
            return;
        if (e.property == None) { // no UTF-8 from this owner: ask for Latin-1 once
            if (paste_.target == utf8Atom_) {
                paste_.target = XA_STRING;
                XConvertSelection(display_, paste_.selection, XA_STRING, pasteAtom_, window_,
                                  e.time);
            } else {
                paste_ = Paste{};
            }
            return;
        }
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // The length is in units of 4 bytes: for a limit of 100 characters it is 101 units, or 404
        // bytes, enough for 100 characters of 4 bytes each. The rest of a longer selection is not
        // fetched.
        const long longs = 4 * kEditTextLimit / 4 + 1; // a box holds no more; four bytes a char
        if (XGetWindowProperty(display_, window_, pasteAtom_, 0, longs, True, AnyPropertyType,
                               &type, &format, &count, &after, &data) != Success)
            data = nullptr;
        const EditorControl c = paste_.control;
        // Cleared before the text is inserted, so the GUI command that follows sees no paste
        // pending.
        paste_ = Paste{};
        std::string text;
        // Other types carry no text for a box, for instance the INCR type that announces a
        // transfer in pieces.
        if (data != nullptr && format == 8 && (type == utf8Atom_ || type == XA_STRING))
            text.assign(reinterpret_cast<const char*>(data), count);
        if (data != nullptr) XFree(data);
        // XA_STRING data is Latin-1 already and goes in as it came.
        if (type == utf8Atom_) text = latin1FromUtf8(text);
        edited(c, controls_[c].field.insert(text), e.time);
    }

    void serveSelection(const XSelectionRequestEvent& request)
    {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = display_;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        // None tells the requestor that it was refused. It stays so unless a branch below has
        // stored the data, and the reply is sent either way, so the requestor need not run into a
        // timeout.
        reply.property = None;
        // Older clients pass no property; the selection convention then uses the target's name as
        // the property.
        const Atom property = request.property != None ? request.property : request.target;
        const std::string* data = request.selection == clipboardAtom_ ? &clipboard_
                                  : request.selection == XA_PRIMARY   ? &primary_
                                                                      : nullptr;
        // The requestor may be gone already: its errors must not reach the host's handler.
        ErrorTrap trap(display_);
        if (data != nullptr && request.owner == window_) {
            if (request.target == targetsAtom_) {
                // Has to match the branches below: a format listed here is one that other programs
                // will ask for. Format 32 means an array of long in Xlib, which is what Atom is,
                // so the array can be passed as it stands.
                const Atom targets[] = {targetsAtom_, utf8Atom_, XA_STRING, textAtom_};
                XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(targets), 4);
                reply.property = property;
            } else if (request.target == utf8Atom_) {
                const std::string utf8 = utf8FromLatin1(*data);
                XChangeProperty(
                    display_, request.requestor, property, utf8Atom_, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8.data()), int(utf8.size()));
                reply.property = property;
            } else if (request.target == XA_STRING || request.target == textAtom_) {
                XChangeProperty(
                    display_, request.requestor, property, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data->data()), int(data->size()));
                reply.property = property;
            }
        }
        // Sent after the property is written, since the requestor reads it as soon as this event
        // arrives.
        XSendEvent(display_, request.requestor, False, NoEventMask,
                   reinterpret_cast<XEvent*>(&reply));
    }

    // The GUI owns this view through its unique_ptr, so the reference stays valid for the view's
    // life.
    GUI& gui_;
    // Null exactly while the editor is closed; the other X handles mean something only when it is
    // set.
    Display* display_ = nullptr;
    Visual* visual_ = nullptr;
    Colormap colormap_ = 0;
    Window window_ = 0;
    GC gc_ = nullptr;
    Cursor textCursor_ = 0;
    XftFont* font_ = nullptr;
    XftColor black_{}, white_{}, face_{}, shadow_{}, yellow_{}, highlight_{};
    int advance_[256]{};
    Control controls_[kNumEditorControls];
    Window notice_ = 0;
    XftDraw* noticeDraw_ = nullptr;
    std::string noticeText_;
    Atom clipboardAtom_ = None, utf8Atom_ = None, targetsAtom_ = None, textAtom_ = None,
         pasteAtom_ = None;
    // The view's own record of which box takes keys. It is set at the click already, before the
    // server's FocusIn confirms it, and can be cleared while the X focus stays.
    EditorControl focusedEdit_ = kNoControl;
    // Buttons never take the X focus; this exists for the set-focus and kill-focus notifications
    // the GUI expects.
    EditorControl focusedButton_ = kNoControl;
    // The control that the first mouse button went down on, until its release.
    EditorControl pressed_ = kNoControl;
    bool dragging_ = false;
    EditorControl lastClickControl_ = kNoControl;
    Time lastClickTime_ = 0;
    Paste paste_;
    // Both selections are kept in the fields' Latin-1 bytes and converted only when a program asks
    // for UTF-8.
    std::string clipboard_;
    std::string primary_;
    LogDialog dialog_;
    std::string dialogProgram_;
    char completedPath_[kLogPathCapacity]{}; // the chosen name as completed, until accepted
    int32_t completedType_ = kLogTypeAssembler;
};

} // namespace

// Does not touch the X server, so it succeeds without a display; it is create that fails then.
std::unique_ptr<EditorView> makeEditorView(GUI& gui)
{
    return std::make_unique<X11EditorView>(gui);
}
