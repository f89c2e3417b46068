/*
 * Edits one line of single-byte characters through a caret and an anchor, whose span is the
 * selection; equal values mean there is none. Positions count the gaps between bytes, from 0 to
 * the text's size. Inserting, backspace and forward delete share deleteSelection(), so a selection
 * goes as one piece. Two free functions convert between these bytes and UTF-8 for data exchanged
 * with other programs.
 */
#include "editor/x11/text_field.h"

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

std::string TextField::selectedText() const
{
    return text_.substr(size_t(selectionStart()), size_t(selectionEnd() - selectionStart()));
}

int TextField::clamp(int position) const
{
    if (position < 0) return 0;
    return position > int(text_.size()) ? int(text_.size()) : position;
}

void TextField::setText(const std::string& text)
{
    text_ = text.substr(0, size_t(limit_));
    caret_ = anchor_ = 0;
}

bool TextField::insert(const std::string& text)
{
    std::string clean;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n' || c == '\r') break;
        if (byte >= 0x20 && byte != 0x7f) clean += c;
        if (c == '\t') clean += c;
    }
    // The selection counts as already gone: with a limit of 10 and 9 characters, 3 of them
    // selected, the room is 10 - (9 - 3) = 4.
    const int room = limit_ - (int(text_.size()) - (selectionEnd() - selectionStart()));
    if (room < int(clean.size())) clean.resize(size_t(room > 0 ? room : 0));
    if (clean.empty()) return false; // a full box ignores typing and keeps its selection
    deleteSelection();
    text_.insert(size_t(caret_), clean);
    caret_ = anchor_ = caret_ + int(clean.size());
    return true;
}

bool TextField::deleteSelection()
{
    if (!hasSelection()) return false;
    const int start = selectionStart();
    text_.erase(size_t(start), size_t(selectionEnd() - start));
    caret_ = anchor_ = start;
    return true;
}

bool TextField::backspace()
{
    if (deleteSelection()) return true;
    if (caret_ == 0) return false;
    text_.erase(size_t(caret_ - 1), 1);
    caret_ = anchor_ = caret_ - 1;
    return true;
}

bool TextField::deleteForward()
{
    if (deleteSelection()) return true;
    if (caret_ >= int(text_.size())) return false;
    text_.erase(size_t(caret_), 1);
    return true;
}

void TextField::moveTo(int position, bool extend)
{
    caret_ = clamp(position);
    if (!extend) anchor_ = caret_;
}

void TextField::left(bool extend)
{
    if (!extend && hasSelection())
        moveTo(selectionStart(), false);
    else
        moveTo(caret_ - 1, extend);
}

void TextField::right(bool extend)
{
    if (!extend && hasSelection())
        moveTo(selectionEnd(), false);
    else
        moveTo(caret_ + 1, extend);
}

void TextField::selectAll()
{
    anchor_ = 0;
    caret_ = int(text_.size());
}

void TextField::selectWordAt(int position)
{
    int p = clamp(position);
    const int n = int(text_.size());
    if (p == n && p > 0) --p; // past the end: the last word
    if (n == 0) return moveTo(0, false);
    // The kind of the character at p decides which run is taken: in "ab  cd", position 3 is a
    // blank, so the selection runs from 2 to 4.
    const bool blank = isBlank(text_[size_t(p)]);
    int start = p;
    int end = p;
    while (start > 0 && isBlank(text_[size_t(start - 1)]) == blank) --start;
    while (end < n && isBlank(text_[size_t(end)]) == blank) ++end;
    anchor_ = start;
    caret_ = end;
}

std::string latin1FromUtf8(const std::string& utf8)
{
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            out += char(lead);
            ++i;
            continue;
        }
        int length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
        // The bytes 0xc3 0xa9 give (0x03 << 6) | 0x29 = 0xe9. Other forms start at 0x100, and the
        // shifts below only raise that, so they end as "?".
        unsigned code = length == 2 ? (lead & 0x1fu) : 0x100u; // only two-byte forms fit
        for (int k = 1; k < length; ++k) {
            if (i + size_t(k) >= utf8.size() ||
                (static_cast<unsigned char>(utf8[i + size_t(k)]) & 0xc0) != 0x80) {
                // A sequence cut short becomes one "?", and decoding resumes at the byte that did
                // not continue it, so that byte is not lost.
                length = k;
                code = 0x100u;
                break;
            }
            code = (code << 6) | (static_cast<unsigned char>(utf8[i + size_t(k)]) & 0x3fu);
        }
        out += code <= 0xffu ? char(code) : '?';
        i += size_t(length);
    }
    return out;
}

std::string utf8FromLatin1(const std::string& latin1)
{
    std::string out;
    for (char c : latin1) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            // The top two bits go into the lead byte and the low six into the second: 0xe9 becomes
            // 0xc3 0xa9.
            out += char(0xc0 | (byte >> 6));
            out += char(0x80 | (byte & 0x3f));
        }
    }
    return out;
}
