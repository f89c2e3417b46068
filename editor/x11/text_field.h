// A single-line text field without a window system: its characters, caret and selection, as the
// X11 edit boxes keep them. Characters are bytes (Latin-1), one glyph each, as in the ANSI edit
// control of the Win32 build, so both builds store the same bytes and count the same limit.
#pragma once

#include <string>

class TextField {
public:
    explicit TextField(int limit) : limit_(limit) {}

    const std::string& text() const { return text_; }
    int caret() const { return caret_; }
    int selectionStart() const { return caret_ < anchor_ ? caret_ : anchor_; }
    int selectionEnd() const { return caret_ < anchor_ ? anchor_ : caret_; }
    bool hasSelection() const { return caret_ != anchor_; }
    std::string selectedText() const;

    // Replaces the whole text (truncated at the limit); the caret goes to the start, as a
    // window text that is set programmatically does.
    void setText(const std::string& text);

    // The edits answer true when the text changed. insert replaces the selection; what does not
    // fit under the limit is dropped, a line break ends the inserted text and other control
    // characters but tab are left out (a paste into a single-line box).
    bool insert(const std::string& text);
    bool backspace();
    bool deleteForward();
    bool deleteSelection();

    // Caret moves; extend keeps the anchor (Shift), otherwise the selection collapses. Left and
    // Right without extend collapse a selection onto its start or end.
    void moveTo(int position, bool extend);
    void left(bool extend);
    void right(bool extend);
    void home(bool extend) { moveTo(0, extend); }
    void end(bool extend) { moveTo(int(text_.size()), extend); }
    void selectAll();
    // The run of non-blank characters (or of blanks) around position, as a double click takes it.
    void selectWordAt(int position);

private:
    int clamp(int position) const;

    std::string text_;
    int caret_ = 0;
    int anchor_ = 0;
    int limit_;
};

// Selection data in UTF-8 from and to the field's Latin-1 bytes; a character outside Latin-1
// becomes "?".
std::string latin1FromUtf8(const std::string& utf8);
std::string utf8FromLatin1(const std::string& latin1);
