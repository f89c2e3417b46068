/*
 * Checks a single-line text field without a window: editing, caret and selection, the length
 * limit, and the conversion of texts between UTF-8 and Latin-1. Most editing rules stand in one
 * table, where a row gives a starting state, one edit and the state wanted after it. A selection
 * is the stretch between a fixed anchor and the moving caret, and it is empty when the two meet.
 * Positions count from 0 and lie between characters, so the text's length is a valid position.
 */
#include "editor/x11/text_field.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// A field holding text with the caret at `caret` and the anchor at `anchor`.
TextField fieldWith(const std::string& text, int caret, int anchor, int limit = 16)
{
    TextField f(limit);
    f.setText(text);
    // The order matters: the first move puts caret and anchor together at the anchor, the second
    // extends and moves only the caret. Setting the text comes before both, as it resets the caret
    // to 0.
    f.moveTo(anchor, false);
    f.moveTo(caret, true);
    return f;
}

TEST(TextField, EditingKeysAndSelection)
{
    // The caret may stand at either end of a selection, but wantStart is the lower position and
    // wantEnd the higher. Without a selection both equal the caret.
    struct Case {
        const char* name;
        std::string text;
        int caret, anchor;
        std::function<bool(TextField&)> edit; // answers whether the text changed
        std::string wantText;
        int wantCaret, wantStart, wantEnd;
        bool wantChanged;
    };
    // Edits that only move or select have no change to report and return false themselves. The
    // control character row passes its length, 5, and keeps three bytes: the digit 1, the tab and
    // the digit 2.
    const Case cases[] = {
        {"typing inserts at the caret", "15", 1, 1, [](TextField& f) { return f.insert("4"); },
         "145", 2, 2, 2, true},
        {"typing replaces the selection", "1 2 3", 4, 2, [](TextField& f) { return f.insert("9"); },
         "1 93", 3, 3, 3, true},
        {"backspace at the start does nothing", "12", 0, 0,
         [](TextField& f) { return f.backspace(); }, "12", 0, 0, 0, false},
        {"backspace removes the selection only", "1234", 1, 3,
         [](TextField& f) { return f.backspace(); }, "14", 1, 1, 1, true},
        {"delete at the end does nothing", "12", 2, 2,
         [](TextField& f) { return f.deleteForward(); }, "12", 2, 2, 2, false},
        {"delete removes the next character", "123", 1, 1,
         [](TextField& f) { return f.deleteForward(); }, "13", 1, 1, 1, true},
        {"left collapses a selection onto its start", "1234", 3, 1,
         [](TextField& f) {
             // The caret goes from 3 to the selection's start at 1, not one step left to 2.
             f.left(false);
             return false;
         },
         "1234", 1, 1, 1, false},
        {"right collapses a selection onto its end", "1234", 1, 3,
         [](TextField& f) {
             f.right(false);
             return false;
         },
         "1234", 3, 3, 3, false},
        {"shift+left extends from the anchor", "1234", 2, 2,
         [](TextField& f) {
             // The anchor stays at 2 while the caret goes to 1 and then 0, which selects 0 to 2.
             f.left(true);
             f.left(true);
             return false;
         },
         "1234", 0, 0, 2, false},
        {"shift+end selects to the end", "1234", 1, 1,
         [](TextField& f) {
             f.end(true);
             return false;
         },
         "1234", 4, 1, 4, false},
        {"home without shift drops the selection", "1234", 3, 1,
         [](TextField& f) {
             f.home(false);
             return false;
         },
         "1234", 0, 0, 0, false},
        {"moves stop at the ends", "12", 0, 0,
         [](TextField& f) {
             // Left at 0 stays there, 9 is cut to the length 2, and right at the end stays at 2.
             f.left(false);
             f.moveTo(9, false);
             f.right(false);
             return false;
         },
         "12", 2, 2, 2, false},
        {"select all", "1 2", 1, 1,
         [](TextField& f) {
             f.selectAll();
             return false;
         },
         "1 2", 3, 0, 3, false},
        {"double click selects the word", "12 345  6", 4, 4,
         [](TextField& f) {
             // The digits 345 fill positions 3 to 6; the caret ends behind the word.
             f.selectWordAt(4);
             return false;
         },
         "12 345  6", 6, 3, 6, false},
        {"double click on blanks selects the blanks", "12 345  6", 7, 7,
         [](TextField& f) {
             // Position 7 lies between the two blanks, so the run from 6 to 8 is taken without the
             // digits beside it.
             f.selectWordAt(7);
             return false;
         },
         "12 345  6", 8, 6, 8, false},
        {"double click past the end takes the last word", "1 23", 4, 4,
         [](TextField& f) {
             // Position 4 is the length of the text, with no character after it, so the word
             // before it is used.
             f.selectWordAt(4);
             return false;
         },
         "1 23", 4, 2, 4, false},
        {"a paste stops at its first line break", "", 0, 0,
         [](TextField& f) { return f.insert("7 6\r\n5"); }, "7 6", 3, 3, 3, true},
        {"control characters are left out, tab kept", "", 0, 0,
         [](TextField& f) { return f.insert(std::string("1\x01\t2\x7f", 5)); }, "1\t2", 3, 3, 3,
         true},
        {"cut: the selection deleted", "1 2 3", 1, 3,
         [](TextField& f) { return f.deleteSelection(); }, "1 3", 1, 1, 1, true},
        {"nothing to cut", "1 2 3", 1, 1, [](TextField& f) { return f.deleteSelection(); }, "1 2 3",
         1, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextField f = fieldWith(c.text, c.caret, c.anchor);
        // The edit runs here, so this check must come before those that read the field.
        EXPECT_EQ(c.edit(f), c.wantChanged);
        EXPECT_EQ(f.text(), c.wantText);
        EXPECT_EQ(f.caret(), c.wantCaret);
        EXPECT_EQ(f.selectionStart(), c.wantStart);
        EXPECT_EQ(f.selectionEnd(), c.wantEnd);
    }
}

TEST(TextField, TheLimitHoldsForTypingPastingAndSetting)
{
    TextField f(1024);
    // The last six of the 1030 inserts find the field full and change nothing.
    for (int i = 0; i < 1030; ++i) f.insert("1");
    EXPECT_EQ(f.text().size(), 1024u);
    EXPECT_FALSE(f.insert("2")); // a full box ignores typing
    f.moveTo(10, false);
    f.moveTo(12, true);
    // The selection is removed before the room is measured: 1024 less 2 is 1022, so "ab" fits and
    // "cdef" is dropped.
    EXPECT_TRUE(f.insert("abcdef")); // replacing two characters leaves room for two
    EXPECT_EQ(f.text().size(), 1024u);
    // The third character is the old 1 that followed the selection.
    EXPECT_EQ(f.text().substr(10, 3), "ab1");
    f.setText(std::string(2000, 'x'));
    EXPECT_EQ(f.text().size(), 1024u);
    EXPECT_EQ(f.caret(), 0); // as a text set by the program: caret at the start, no selection
    EXPECT_FALSE(f.hasSelection());
}

TEST(TextField, SelectionTextsConvertBetweenUtf8AndLatin1)
{
    // 0xE9 is split into its top two bits, 3, giving 0xC3, and its low six, 0x29, giving 0xA9.
    EXPECT_EQ(utf8FromLatin1("a\xe9"), "a\xc3\xa9");
    EXPECT_EQ(latin1FromUtf8("a\xc3\xa9"), "a\xe9");
    // The three bytes of one character become a single question mark, and the text after them is
    // kept.
    EXPECT_EQ(latin1FromUtf8("\xe2\x82\xac 1"), "? 1");   // euro sign: not Latin-1
    EXPECT_EQ(latin1FromUtf8("\xf0\x9f\x8e\xb5!"), "?!"); // four-byte form
    EXPECT_EQ(latin1FromUtf8("\xc3"), "?");               // cut short
    EXPECT_EQ(latin1FromUtf8("\x80x"), "?x");             // stray continuation byte
    // Control bytes survive the conversion both ways; leaving them out is the work of insert().
    EXPECT_EQ(latin1FromUtf8(utf8FromLatin1("\x01\x7f\xa0\xff")), "\x01\x7f\xa0\xff");
}

} // namespace
