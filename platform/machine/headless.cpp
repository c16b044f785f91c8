// The headless presenter: no picture, a transcript of what the screen shows
// on standard output, and keys from standard input once the key script is
// done.  The rule by which the transcript is made is in machine.h.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/machine/internal.h"

namespace machine {
namespace detail {

namespace {

bool is_separator(char32_t u) { return (u >= 0x2500 && u <= 0x259F) || u == 0x25A0; }
bool is_blank(char32_t u) { return u == ' ' || u == 0xA0; }

// A piece of a row and the cells it takes (first to last, inclusive).
struct Span {
    std::string text;
    int first, last;
};

std::vector<Span> row_spans(const Cell* row)
{
    std::vector<Span> pieces;
    const CodePageMap& m = codepage_map();
    std::string cur;
    int first = -1, last = -1, blanks = 0;
    auto flush = [&] {
        while (!cur.empty() && cur.back() == ' ') cur.pop_back();
        if (!cur.empty()) pieces.push_back(Span{cur, first, last});
        cur.clear();
        blanks = 0;
    };
    for (int c = 0; c < COLS; ++c) {
        const int at = c;
        uint8_t ch = row[c].ch;
        char32_t u;
        if (m.dbcs && m.lead[ch] && c + 1 < COLS && (u = m.pair(ch, row[c + 1].ch)) != 0) {
            ++c;
        } else {
            u = cell_char(ch);
        }
        if (is_separator(u)) {
            flush();
            continue;
        }
        if (is_blank(u)) {
            if (cur.empty()) continue;
            if (++blanks >= 3) {
                flush();
                continue;
            }
            cur += ' ';
            continue;
        }
        if (cur.empty()) first = at;
        last = c;
        blanks = 0;
        append_utf8(cur, u);
    }
    flush();
    return pieces;
}

} // namespace

// The pieces of text a row shows: cut at frame, block and shade characters
// and at runs of three or more blanks, each trimmed.
std::vector<std::string> row_pieces(const Cell* row)
{
    std::vector<std::string> pieces;
    for (Span& s : row_spans(row)) pieces.push_back(std::move(s.text));
    return pieces;
}

namespace {

class Headless : public Presenter {
public:
    PresenterKind kind() const override { return PresenterKind::headless; }

    std::string start() override
    {
        // What is on the screen already (a parent's screen) is not news.
        snapshot(nullptr);
        remember_screen();
        install_end_signals(nullptr, nullptr);
        return "";
    }

    void stop() override
    {
        remove_end_signals();
        std::fflush(stdout);
    }

    void update(Point why) override
    {
        if (why == Point::long_work) return; // only at the points the program itself makes
        if (st().generation == seen_) return;
        std::string out;
        snapshot(&out);
        if (!out.empty()) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            std::fflush(stdout);
        }
    }

    void poll_input() override { read_line(0); }

    void wait_input(int32_t host_ms) override { read_line(host_ms); }

    bool input_ended() override { return ended_; }

    void suspend() override { std::fflush(stdout); }

    void resume() override
    {
        // The child wrote its own transcript of what it showed.
        snapshot(nullptr);
        remember_screen();
    }

    // The rows of the last transcript point move with a scroll, so that a
    // line that scrolled out of a log area is gone from what the next point
    // compares with: a new line of the same text (or a start or end of it)
    // is news, and a line that scrolled out is not taken for one covered by
    // a window.  A window blanked whole (lines 0 or its height) keeps the
    // rows: a window opened over them clears its inside before drawing, and
    // what it covers in part is still the text shown before.
    void scrolled(int lines, bool up, int top, int left, int bottom, int right) override
    {
        const int height = bottom - top + 1;
        if (lines <= 0 || lines >= height) {
            // Whole rows blanked where no window was just kept: that part of
            // the screen is cleared for a new picture, and what is drawn
            // there next is news even where it shows the text of before
            // (a menu back after the page it led to).
            if (left != 0 || right != COLS - 1) return;
            for (const Kept& k : kept_)
                if (k.top <= top && k.bottom >= bottom) return;
            for (int i = top * COLS; i < (bottom + 1) * COLS; ++i) {
                known_[i] = uint8_t(' ');
                base_[i] = Cell{};
            }
            return;
        }
        for (int i = 0; i < height; ++i) {
            const int row = up ? top + i : bottom - i;
            const int from = up ? row + lines : row - lines;
            const bool inside = up ? from <= bottom : from >= top;
            for (int col = left; col <= right; ++col) {
                base_[row * COLS + col] = inside ? base_[from * COLS + col] : Cell{};
                known_[row * COLS + col] = inside ? known_[from * COLS + col] : uint8_t(' ');
            }
        }
    }

    // What was reported inside a rectangle a window is opened over is kept
    // with it, and comes back when the window closes and its cells go back:
    // the text under it was reported before, whatever the window scrolled.
    void rect_saved(int top, int left, int bottom, int right) override
    {
        Kept k{top, left, bottom, right, {}};
        for (int r = top; r <= bottom; ++r)
            k.known.insert(k.known.end(), known_ + r * COLS + left, known_ + r * COLS + right + 1);
        kept_.push_back(std::move(k));
        if (kept_.size() > 64) kept_.erase(kept_.begin()); // saved and never put back
    }

    void rect_restored(int top, int left, int bottom, int right) override
    {
        for (size_t i = kept_.size(); i-- > 0;) {
            const Kept& k = kept_[i];
            if (k.top != top || k.left != left || k.bottom != bottom || k.right != right) continue;
            const int width = right - left + 1;
            for (int r = top; r <= bottom; ++r)
                std::copy_n(k.known.begin() + (r - top) * width, width, known_ + r * COLS + left);
            // Windows opened after this one are gone with it.
            kept_.erase(kept_.begin() + long(i), kept_.end());
            return;
        }
    }

    void key_taken(Key k) override
    {
        line("> " + key_name(k));
        if (k.ch >= 0x20) typed_ += char(k.ch);
    }
    void no_key() override { line("> (no key)"); }

private:
    void line(const std::string& text)
    {
        std::fputs(text.c_str(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

    // What is left of a text that a window now covers in part: the start or
    // the end of a piece shown before.  Short pieces are too common to tell.
    static bool part_of(const std::string& p, const std::string& q)
    {
        return p.size() >= 4 && q.size() > p.size() &&
               (q.compare(0, p.size(), p) == 0 || q.compare(q.size() - p.size(), p.size(), p) == 0);
    }

    static char32_t at(const uint8_t ch) { return cell_char(ch); }

    // The whole screen as reported.
    void remember_screen()
    {
        const Cell* all = cells();
        for (int i = 0; i < ROWS * COLS; ++i) known_[i] = all[i].ch;
    }

    // A piece on row r is the visible part of a text already reported there
    // when its cells show what was reported at the same columns, and where
    // that text went on beside it, it goes on under a frame (a window), not
    // under blanks: a text cut short by blanks is a row written again.  Its
    // neighbours three blanks or more away were pieces of their own.
    enum class Seen { no, yes, cut_short };
    Seen reported(const Cell* row, int r, const Span& p) const
    {
        const uint8_t* known = known_ + r * COLS;
        for (int c = p.first; c <= p.last; ++c)
            if (row[c].ch != known[c]) return Seen::no;
        for (int step : {1, -1}) {
            for (int i = 1, c = (step > 0 ? p.last : p.first) + step; i <= 3 && c >= 0 && c < COLS; ++i, c += step) {
                if (!is_blank(at(row[c].ch))) break;
                const char32_t was = at(known[c]);
                if (is_blank(was)) continue;
                if (!is_separator(was)) return Seen::cut_short;
                break;
            }
        }
        return Seen::yes;
    }

    // A reported text on row r with the keys taken since the last point
    // after it: the answer echoed after its question, already written as
    // the keys it came from.
    bool echoed(const Cell* row, int r, const Span& p) const
    {
        if (typed_.empty()) return false;
        const uint8_t* known = known_ + r * COLS;
        int c = p.first;
        while (c <= p.last && row[c].ch == known[c]) ++c;
        if (c == p.first || c > p.last || !is_blank(at(known[c]))) return false;
        while (c <= p.last && is_blank(at(row[c].ch))) ++c;
        std::string rest;
        for (; c <= p.last; ++c) rest += char(row[c].ch);
        return !rest.empty() && typed_.find(rest) != std::string::npos;
    }

    // A piece reported on row r, with the blanks beside it up to the next
    // frame or text: what was there before is gone from the row.
    void remember(const Cell* row, int r, const Span& p)
    {
        uint8_t* known = known_ + r * COLS;
        for (int c = p.first; c <= p.last; ++c) known[c] = row[c].ch;
        for (int c = p.last + 1; c < COLS && is_blank(at(row[c].ch)); ++c) known[c] = row[c].ch;
        for (int c = p.first - 1; c >= 0 && is_blank(at(row[c].ch)); --c) known[c] = row[c].ch;
    }

    // Takes the screen as the new baseline; with out, writes the new pieces.
    // A text already reported on its row at the same columns (a window that
    // covered it gone, or covering all but a part of it) is not news, nor is
    // a text that a window covered in part coming back when the window goes.
    void snapshot(std::string* out)
    {
        std::map<std::string, int> before;
        for (int r = 0; r < ROWS; ++r)
            for (std::string& p : row_pieces(base_ + r * COLS)) ++before[p];
        std::vector<std::string> now, cut;
        const Cell* all = cells();
        for (int r = 0; r < ROWS; ++r) {
            std::string text;
            const Cell* row = all + r * COLS;
            for (Span& s : row_spans(row)) {
                const std::string& p = s.text;
                now.push_back(p);
                if (echoed(row, r, s)) {
                    remember(row, r, s);
                    continue;
                }
                const Seen seen = reported(row, r, s);
                if (seen == Seen::yes) {
                    // Still taken off what the last point showed or what
                    // was under a window, so that a new text of the same
                    // words elsewhere is not taken for this one.
                    auto it = before.find(p);
                    auto hidden = covered_.find(p);
                    if (it != before.end() && it->second > 0) {
                        --it->second;
                    } else if (hidden != covered_.end() && --hidden->second == 0) {
                        covered_.erase(hidden);
                    }
                    continue;
                }
                remember(row, r, s);
                if (seen == Seen::cut_short) {
                    // Not a window over the rest: the row was written again.
                    cut.push_back(p);
                    if (!text.empty()) text += "  ";
                    text += p;
                    continue;
                }
                auto it = before.find(p);
                if (it != before.end() && it->second > 0) {
                    --it->second;
                    continue;
                }
                auto hidden = covered_.find(p);
                if (hidden != covered_.end()) {
                    if (--hidden->second == 0) covered_.erase(hidden);
                    continue;
                }
                bool part = false;
                for (const auto& [q, n] : before) part = part || (n > 0 && part_of(p, q));
                if (part) continue;
                if (!text.empty()) text += "  ";
                text += p;
            }
            if (out && !text.empty()) *out += text + "\n";
        }
        // Pieces gone with only a part of them left: a window covers them.
        for (const auto& [q, n] : before) {
            if (n <= 0) continue;
            for (const std::string& p : now)
                if (part_of(p, q) && std::find(cut.begin(), cut.end(), p) == cut.end()) {
                    covered_[q] += n;
                    break;
                }
        }
        if (covered_.size() > 500) covered_.clear();
        std::copy(all, all + ROWS * COLS, base_);
        seen_ = st().generation;
        typed_.clear();
    }

    // One line of standard input at most, and only while no key waits: a
    // line answers one question, as it did when answers were read from it.
    void read_line(int32_t wait_ms)
    {
        State& s = st();
        if (ended_ || !s.keys.empty()) return;
        bool got = false;
        for (;;) {
            struct pollfd p = {0, POLLIN, 0};
            int r = ::poll(&p, 1, got ? 0 : wait_ms);
            if (r < 0 && errno == EINTR) {
                check_end();
                continue;
            }
            if (r <= 0) return;
            unsigned char c;
            ssize_t n = ::read(0, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ended_ = true;
                return;
            }
            got = true;
            if (c == '\r') continue;
            if (c == '\n') {
                s.keys.push_back(QueuedKey{Key{0x0D, 0x1C}, true, true});
                return;
            }
            s.keys.push_back(QueuedKey{key_of_char(c), true, true});
        }
    }

    Cell base_[ROWS * COLS]; // the screen at the last point, scrolls applied
    // Per cell, the character last reported there (scrolls applied): a row's
    // text stays known while windows come and go over it.
    uint8_t known_[ROWS * COLS];
    struct Kept {
        int top, left, bottom, right;
        std::vector<uint8_t> known;
    };
    std::vector<Kept> kept_; // what was reported under each open window
    std::string typed_;      // the characters of the keys taken since the last point
    std::map<std::string, int> covered_;
    uint64_t seen_ = 0;
    bool ended_ = false;
};

} // namespace

std::unique_ptr<Presenter> make_headless() { return std::make_unique<Headless>(); }

} // namespace detail
} // namespace machine
