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

// The pieces of text a row shows: cut at frame, block and shade characters
// and at runs of three or more blanks, each trimmed.
std::vector<std::string> row_pieces(const Cell* row)
{
    std::vector<std::string> pieces;
    const CodePageMap& m = codepage_map();
    std::string cur;
    int blanks = 0;
    auto flush = [&] {
        while (!cur.empty() && cur.back() == ' ') cur.pop_back();
        if (!cur.empty()) pieces.push_back(cur);
        cur.clear();
        blanks = 0;
    };
    for (int c = 0; c < COLS; ++c) {
        uint8_t ch = row[c].ch;
        char32_t u;
        if (m.dbcs && m.lead[ch] && c + 1 < COLS && (u = m.pair(ch, row[c + 1].ch)) != 0) {
            ++c;
        } else {
            u = cell_char(ch);
        }
        bool separator = (u >= 0x2500 && u <= 0x259F) || u == 0x25A0;
        if (separator) {
            flush();
            continue;
        }
        if (u == ' ' || u == 0xA0) {
            if (cur.empty()) continue;
            if (++blanks >= 3) {
                flush();
                continue;
            }
            cur += ' ';
            continue;
        }
        blanks = 0;
        append_utf8(cur, u);
    }
    flush();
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
        if (lines <= 0 || lines >= height) return;
        for (int i = 0; i < height; ++i) {
            const int row = up ? top + i : bottom - i;
            const int from = up ? row + lines : row - lines;
            const bool inside = up ? from <= bottom : from >= top;
            for (int col = left; col <= right; ++col)
                base_[row * COLS + col] = inside ? base_[from * COLS + col] : Cell{};
        }
    }

    void key_taken(Key k) override { line("> " + key_name(k)); }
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

    // Takes the screen as the new baseline; with out, writes the new pieces.
    // A text that a window covered in part and that comes back when the
    // window goes is not news either.
    void snapshot(std::string* out)
    {
        std::map<std::string, int> before;
        for (int r = 0; r < ROWS; ++r)
            for (std::string& p : row_pieces(base_ + r * COLS)) ++before[p];
        std::vector<std::string> now;
        const Cell* all = cells();
        for (int r = 0; r < ROWS; ++r) {
            std::string text;
            for (std::string& p : row_pieces(all + r * COLS)) {
                now.push_back(p);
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
                if (part_of(p, q)) {
                    covered_[q] += n;
                    break;
                }
        }
        if (covered_.size() > 500) covered_.clear();
        std::copy(all, all + ROWS * COLS, base_);
        seen_ = st().generation;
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
                s.keys.push_back(QueuedKey{Key{0x0D, 0x1C}, true});
                return;
            }
            s.keys.push_back(QueuedKey{key_of_char(c), true});
        }
    }

    Cell base_[ROWS * COLS]; // the screen at the last point, scrolls applied
    std::map<std::string, int> covered_;
    uint64_t seen_ = 0;
    bool ended_ = false;
};

} // namespace

std::unique_ptr<Presenter> make_headless() { return std::make_unique<Headless>(); }

} // namespace detail
} // namespace machine
