/*
 * Turns the text of a dBASE key expression into a tree of nodes and runs that tree over raw record
 * bytes, giving either a typed value or an index key of fixed length. Expr::compile() hands the
 * text to the recursive-descent Parser, which checks argument types and settles each node's type,
 * width and decimals while it builds the tree bottom up. After that eval() and key_into() just
 * walk the tree; they have no way to report an error, so whatever can be refused is refused at
 * compile time. Work buffers are sized once from the compiled widths and are rewritten during
 * const evaluation, so one Expr must not be evaluated by two threads at once.
 */
#include "dbf/expr.h"

#include "dbf/ntx_key.h"
#include "platform/ascii.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace dbf {

namespace {

// Limits that keep any text, however hostile, inside small bounded work:
// nesting is recursion depth, and widths are buffer sizes.
constexpr int kMaxDepth = 64;
constexpr int kMaxWidth = 4096;
constexpr int kMaxText = 4096;

bool is_ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool is_ident(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Names are compared in capitals, so fields and functions may be written in either case.
std::string upper(std::string_view s) { return ascii::upper(std::string(s)); }

// Numbers as dBASE stores them in N fields: blanks, an optional sign, digits
// and a point.  Anything unreadable counts as 0, as dBASE shows it.
double parse_field_number(const unsigned char* p, int len)
{
    // The text has no terminator, so each step is bounded by len. Reading stops at the first
    // character that does not fit: "12A" gives 12 and a blank field gives 0.
    int i = 0;
    while (i < len && p[i] == ' ') ++i;
    bool neg = false;
    if (i < len && (p[i] == '-' || p[i] == '+')) {
        neg = p[i] == '-';
        ++i;
    }
    double v = 0;
    while (i < len && p[i] >= '0' && p[i] <= '9') v = v * 10 + (p[i++] - '0');
    if (i < len && p[i] == '.') {
        ++i;
        // The decimals run into the same v and are divided out once at the end, which keeps
        // rounding to a single step: "-12.50" collects 1250 with scale 100 and returns -12.5.
        double scale = 1;
        while (i < len && p[i] >= '0' && p[i] <= '9') {
            v = v * 10 + (p[i++] - '0');
            scale *= 10;
        }
        v /= scale;
    }
    return neg ? -v : v;
}

} // namespace

// ---------------------------------------------------------------- nodes

// A compiled node.  Character and date nodes write at most width bytes and
// return how many they wrote (the rest is the caller's to pad); numeric nodes
// return a double, logical nodes a bool.
struct Expr::Node {
    // 'C', 'D', 'N' or 'L' once a derived node has set it; callers pick the matching eval_ method
    // by this letter, and the defaults below answer for the kinds a node does not have.
    char type = 'U';
    // For text, the most bytes eval_c() may write. Parents and callers size their buffers by it
    // and eval_c() gets no length, so a node that wrote more would run past the buffer.
    int width = 0;
    int dec = 0;
    // Set for literals only. Such a node ignores the record pointer, so the parser and Sub may
    // evaluate it with a null record.
    bool constant = false;
    virtual ~Node() = default;
    virtual int eval_c(const unsigned char*, char*) const { return 0; }
    virtual double eval_n(const unsigned char*) const { return 0; }
    virtual bool eval_l(const unsigned char*) const { return false; }
};

namespace {

using NodeP = std::unique_ptr<Expr::Node>;

struct FieldC : Expr::Node { // C and D fields: the bytes as stored
    // Offset from the start of the record, whose byte 0 is the deletion flag; the first field
    // therefore lies at 1.
    int off;
    FieldC(const Field& f) : off(f.offset)
    {
        type = f.type;
        width = f.len;
    }
    int eval_c(const unsigned char* r, char* out) const override
    {
        std::memcpy(out, r + off, size_t(width));
        return width;
    }
};

struct FieldN : Expr::Node {
    int off;
    FieldN(const Field& f) : off(f.offset)
    {
        type = 'N';
        width = f.len;
        dec = f.dec;
    }
    double eval_n(const unsigned char* r) const override { return parse_field_number(r + off, width); }
};

struct FieldL : Expr::Node {
    int off;
    FieldL(const Field& f) : off(f.offset)
    {
        type = 'L';
        width = 1;
    }
    bool eval_l(const unsigned char* r) const override
    {
        // Any other byte, a blank included, reads as false.
        unsigned char c = r[off];
        return c == 'T' || c == 't' || c == 'Y' || c == 'y';
    }
};

struct ConstC : Expr::Node {
    std::string s;
    ConstC(std::string v) : s(std::move(v))
    {
        type = 'C';
        width = int(s.size());
        constant = true;
    }
    int eval_c(const unsigned char*, char* out) const override
    {
        std::memcpy(out, s.data(), s.size());
        return width;
    }
};

struct ConstN : Expr::Node {
    double v;
    ConstN(double x, int w, int d) : v(x)
    {
        type = 'N';
        width = w;
        dec = d;
        constant = true;
    }
    double eval_n(const unsigned char*) const override { return v; }
};

struct ConstL : Expr::Node {
    bool v;
    ConstL(bool x) : v(x)
    {
        type = 'L';
        width = 1;
        constant = true;
    }
    bool eval_l(const unsigned char*) const override { return v; }
};

struct Concat : Expr::Node { // C + C
    NodeP a, b;
    Concat(NodeP x, NodeP y) : a(std::move(x)), b(std::move(y))
    {
        type = 'C';
        width = a->width + b->width;
    }
    // The right side starts after the bytes the left side really wrote, not after its full width.
    // With a 10-wide NAME holding "AB", TRIM(NAME) + "X1" writes "ABX1" and returns 4, although
    // width is 12.
    int eval_c(const unsigned char* r, char* out) const override
    {
        int n = a->eval_c(r, out);
        return n + b->eval_c(r, out + n);
    }
};

struct ConcatTrim : Expr::Node { // C - C: the blanks of the left side go to the end
    NodeP a, b;
    ConcatTrim(NodeP x, NodeP y) : a(std::move(x)), b(std::move(y))
    {
        type = 'C';
        width = a->width + b->width;
    }
    int eval_c(const unsigned char* r, char* out) const override
    {
        // The left side must be complete before the right one is written over its trailing blanks.
        // "AB   " - "CD" has n = 5, t = 2 and m = 2: "CD" goes to position 2, then three blanks
        // follow, giving "ABCD   " of 7 bytes, the same length a plain join would have.
        int n = a->eval_c(r, out);
        int t = n;
        while (t > 0 && out[t - 1] == ' ') --t;
        int m = b->eval_c(r, out + t);
        std::memset(out + t + m, ' ', size_t(n - t));
        return n + m;
    }
};

// Calculates in double without rounding to dec; the decimals and the width matter when the result
// becomes text or a key. A product of operands with 2 and 1 decimals gets dec 3 and width 10 + 4 =
// 14, while a quotient has 2 decimals whatever its operands have.
struct Arith : Expr::Node {
    char op;
    NodeP a, b;
    Arith(char o, NodeP x, NodeP y) : op(o), a(std::move(x)), b(std::move(y))
    {
        type = 'N';
        if (op == '*')
            dec = a->dec + b->dec;
        else if (op == '/' || op == '%')
            dec = op == '/' ? 2 : std::max(a->dec, b->dec);
        else
            dec = std::max(a->dec, b->dec);
        if (dec > 15) dec = 15;
        // A computed number shows ten digits before the point.
        width = 10 + (dec ? dec + 1 : 0);
    }
    double eval_n(const unsigned char* r) const override
    {
        double x = a->eval_n(r), y = b->eval_n(r);
        switch (op) {
            case '+': return x + y;
            case '-': return x - y;
            case '*': return x * y;
            // A zero divisor gives 0 here and for '%', so a record with an empty divisor still
            // gets an ordinary number as its key instead of an infinity or a NaN.
            case '/': return y == 0 ? 0 : x / y;
            default: return y == 0 ? 0 : std::fmod(x, y);
        }
    }
};

// Does not take over the constant flag of its operand, so "-3" is no constant to the parser.
// SUBSTR(C, -3) therefore keeps the full width of C, and its start is worked out for each record.
struct Negate : Expr::Node {
    NodeP a;
    Negate(NodeP x) : a(std::move(x))
    {
        type = 'N';
        dec = a->dec;
        // A negated number is a computed one: ten digits before the point,
        // whatever the width of a field under it, as other software makes
        // the keys of "-Q".
        width = 10 + (dec ? dec + 1 : 0);
    }
    double eval_n(const unsigned char* r) const override { return -a->eval_n(r); }
};

struct Str : Expr::Node { // STR(n, w, d) and STRZERO(n, w, d)
    NodeP a;
    bool zero;
    Str(NodeP x, int w, int d, bool z) : a(std::move(x)), zero(z)
    {
        type = 'C';
        width = w;
        dec = d;
    }
    int eval_c(const unsigned char* r, char* out) const override
    {
        str_number_into(a->eval_n(r), width, dec, out);
        if (zero) {
            // STRZERO turns the leading blanks into zeros and then moves the sign to the front: -5
            // in width 5 goes from "   -5" to "000-5" to "-0005". A sign already in the first
            // column stays there, and the i < width test keeps an all-blank result from being read
            // past its end.
            int i = 0;
            while (i < width && out[i] == ' ') out[i++] = '0';
            if (i > 0 && i < width && out[i] == '-') {
                out[i] = '0';
                out[0] = '-';
            }
        }
        return width;
    }
};

struct Case : Expr::Node { // UPPER and LOWER: the letters of ASCII only, as dBASE does
    NodeP a;
    bool up;
    Case(NodeP x, bool u) : a(std::move(x)), up(u)
    {
        type = 'C';
        width = a->width;
    }
    int eval_c(const unsigned char* r, char* out) const override
    {
        // Changes the bytes in place where the operand wrote them, so the length stays as it was.
        int n = a->eval_c(r, out);
        for (int i = 0; i < n; ++i) {
            char& c = out[i];
            c = char(up ? ascii::upper(static_cast<unsigned char>(c)) : ascii::lower(static_cast<unsigned char>(c)));
        }
        return n;
    }
};

// Passes the stored date bytes on and changes the type from D to C. That is what lets a date take
// part in a join, since additive() refuses D operands.
struct Dtos : Expr::Node {
    NodeP a;
    Dtos(NodeP x) : a(std::move(x))
    {
        type = 'C';
        width = 8;
    }
    int eval_c(const unsigned char* r, char* out) const override { return a->eval_c(r, out); }
};

struct Trim : Expr::Node { // 0 right, 1 left, 2 both
    NodeP a;
    int mode;
    Trim(NodeP x, int m) : a(std::move(x)), mode(m)
    {
        type = 'C';
        // How much is trimmed differs from record to record, so the width stays that of the
        // operand and the shorter length is told by the return value of eval_c().
        width = a->width;
    }
    int eval_c(const unsigned char* r, char* out) const override
    {
        int n = a->eval_c(r, out);
        // The left side goes first, and memmove is needed because the two ranges overlap. ALLTRIM
        // of "  AB " skips 2, leaving "AB " with n = 3, and then drops the last blank to return 2.
        // An all-blank text returns 0.
        if (mode != 0) {
            int s = 0;
            while (s < n && out[s] == ' ') ++s;
            std::memmove(out, out + s, size_t(n - s));
            n -= s;
        }
        if (mode != 1)
            while (n > 0 && out[n - 1] == ' ') --n;
        return n;
    }
};

// SUBSTR, LEFT and RIGHT.  start and count are evaluated per record; the
// width is the most the result can hold.
struct Sub : Expr::Node {
    // start is null for LEFT and RIGHT, and count is null for SUBSTR with two arguments; the tests
    // on kind and count must come before any use of them.
    NodeP s, start, count;
    int kind; // 0 SUBSTR, 1 LEFT, 2 RIGHT
    // Holds the whole source text, because out may have room only for the shorter result.
    mutable std::string buf;
    Sub(NodeP x, NodeP st, NodeP c, int k) : s(std::move(x)), start(std::move(st)), count(std::move(c)), kind(k)
    {
        type = 'C';
        width = s->width;
        buf.resize(size_t(s->width));
        // A constant start or count narrows the width, which makes shorter keys. For a 10-wide C,
        // SUBSTR(C, 3) is 10 - 3 + 1 = 8 wide and SUBSTR(C, 3, 4) is 4; a start past the end gives
        // 0. Arguments that depend on the record leave the width of the source.
        if (kind == 0 && start->constant) {
            double v = start->eval_n(nullptr);
            if (v > 1) width = std::max(0, s->width - int(std::min<double>(v, kMaxWidth)) + 1);
        }
        if (count && count->constant) {
            double v = count->eval_n(nullptr);
            int c2 = v <= 0 ? 0 : int(std::min<double>(v, kMaxWidth));
            width = std::min(width, c2);
        }
    }
    int eval_c(const unsigned char* r, char* out) const override
    {
        // n is what the source really wrote, so positions from the right count from the last byte
        // present: RIGHT(TRIM(C), 2) takes the last two characters before the trailing blanks.
        int n = s->eval_c(r, buf.data());
        long from = 0, len = n;
        if (kind == 0) {
            double v = start->eval_n(r);
            // NaN and huge values are brought into range first, since converting a double that
            // does not fit a long is undefined in C++.
            if (std::isnan(v)) v = 0;
            v = std::max(-1e9, std::min(1e9, v));
            long st = long(v);
            // With n = 10 a start of -3 becomes 10 - 3 + 1 = 8 and takes the last three
            // characters. A negative start reaching before the text becomes 0, and 0 counts as 1,
            // the first character.
            if (st < 0) st = std::max(0L, n + st + 1); // from the end
            if (st == 0) st = 1;
            from = st - 1;
            if (from > n) from = n;
            len = n - from;
        }
        if (count) {
            double v = count->eval_n(r);
            if (std::isnan(v)) v = 0;
            long c = v <= 0 ? 0 : long(std::min(v, 1e9));
            // RIGHT moves the start to n - c, so RIGHT("ABCDEF", 2) copies from offset 4. When c
            // is not below the length the whole text is taken.
            if (kind == 2) {
                if (c < len) {
                    from = n - c;
                    len = c;
                }
            } else
                len = std::min(len, c);
        }
        // Keeps the promise of Node::width whatever the arguments gave for this record.
        if (len > width) len = width;
        std::memcpy(out, buf.data() + from, size_t(len));
        return int(len);
    }
};

// VAL() takes the width and decimals of its text as the text reads on a
// blank record, as the other software sizes the keys of VAL(): a number
// with decimals keeps the whole width of the text and its decimals
// (VAL(STR(QTY - 2, 14, 3)) is 14 wide with 3), a whole number at most the
// ten digits of a computed number (VAL(C) of a 12-wide C is 10, of
// SUBSTR(C, 1, 4) is 4), and an empty text the ten.
struct Val : Expr::Node {
    NodeP a;
    mutable std::string buf;
    Val(NodeP x, const std::vector<unsigned char>& blank) : a(std::move(x))
    {
        type = 'N';
        // The buffer must have its size before the trial evaluation on the next line writes into
        // it.
        buf.resize(size_t(a->width));
        int n = a->width > 0 ? a->eval_c(blank.data(), buf.data()) : 0;
        // Walks the text by the same grammar as parse_field_number(): blanks, one sign, digits, a
        // point and decimals.
        int i = 0;
        while (i < n && buf[size_t(i)] == ' ') ++i;
        if (i < n && (buf[size_t(i)] == '-' || buf[size_t(i)] == '+')) ++i;
        while (i < n && buf[size_t(i)] >= '0' && buf[size_t(i)] <= '9') ++i;
        int decimals = 0;
        if (i < n && buf[size_t(i)] == '.')
            while (++i < n && buf[size_t(i)] >= '0' && buf[size_t(i)] <= '9') ++decimals;
        // A text with decimals gets at least room for a digit and the point as well: VAL(".5") has
        // n = 2 and one decimal, so its width is 3. The size found here holds for every record, as
        // keys of one index must be equally long.
        dec = std::min(decimals, 15);
        if (dec > 0)
            width = std::max(n, dec + 2);
        else
            width = n > 0 ? std::min(n, 10) : 10;
    }
    double eval_n(const unsigned char* r) const override
    {
        int n = a->eval_c(r, buf.data());
        return parse_field_number(reinterpret_cast<const unsigned char*>(buf.data()), n);
    }
};

// ---------------------------------------------------------------- parser

class Parser {
public:
    // Keeps a view of the text and a reference to the field list, so both must outlive the parser.
    // The finished nodes hold copies of the offsets and sizes they need.
    Parser(std::string_view t, const std::vector<Field>& f) : text_(t), fields_(f) {}

    NodeP parse(std::string& err)
    {
        // Text left over after a complete expression is an error, with its position counted from
        // 1. The node n is still set in that case, so the outcome is decided by err_ and not by n.
        NodeP n = additive(0);
        if (n && !at_end()) fail("unexpected text at position " + std::to_string(pos_ + 1));
        if (!err_.empty()) {
            err = err_;
            return nullptr;
        }
        return n;
    }
    int record_length() const { return reclen_; }

private:
    std::string_view text_;
    const std::vector<Field>& fields_;
    size_t pos_ = 0;
    std::string err_;
    // Bytes a record must have for evaluation; starts at 1 for the deletion flag, and field()
    // raises it.
    int reclen_ = 1;

    // Keeps the first message and returns null, so a caller can write `return fail(...)` and the
    // null travels up to parse().
    NodeP fail(std::string msg)
    {
        if (err_.empty()) err_ = std::move(msg);
        return nullptr;
    }
    void skip_ws()
    {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
    }
    bool at_end()
    {
        skip_ws();
        return pos_ >= text_.size();
    }
    bool eat(char c)
    {
        skip_ws();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Gives '\0' at the end of the text, which matches no operator and so ends the loops of
    // additive() and multiplicative().
    char peek()
    {
        skip_ws();
        return pos_ < text_.size() ? text_[pos_] : '\0';
    }

    // Lets a null through, so a failed node can be passed in unchecked. additive() calls it after
    // each join, which means a long chain of '+' is stopped before its summed width can overflow
    // int or ask for a huge buffer.
    NodeP check_width(NodeP n)
    {
        if (n && n->width > kMaxWidth) return fail("expression result too long");
        return n;
    }

    // Lowest precedence, joined from left to right: A - B + C is (A - B) + C. The operand types
    // choose the meaning of the sign, a join for two texts and arithmetic for two numbers. Every
    // other pair is refused, date and number included.
    NodeP additive(int depth)
    {
        NodeP a = multiplicative(depth);
        while (a) {
            char c = peek();
            if (c != '+' && c != '-') break;
            ++pos_;
            NodeP b = multiplicative(depth);
            if (!b) return nullptr;
            if (a->type == 'C' && b->type == 'C') {
                a = c == '+' ? NodeP(new Concat(std::move(a), std::move(b)))
                             : NodeP(new ConcatTrim(std::move(a), std::move(b)));
            } else if (a->type == 'N' && b->type == 'N') {
                a = NodeP(new Arith(c, std::move(a), std::move(b)));
            } else {
                return fail(std::string("type mismatch in '") + c + "'");
            }
            a = check_width(std::move(a));
        }
        return a;
    }

    // Binds tighter than additive() and also groups from the left. No width check is needed, since
    // a computed number is at most 10 + 16 = 26 wide.
    NodeP multiplicative(int depth)
    {
        NodeP a = unary(depth);
        while (a) {
            char c = peek();
            if (c != '*' && c != '/' && c != '%') break;
            ++pos_;
            NodeP b = unary(depth);
            if (!b) return nullptr;
            if (a->type != 'N' || b->type != 'N') return fail(std::string("type mismatch in '") + c + "'");
            a = NodeP(new Arith(c, std::move(a), std::move(b)));
        }
        return a;
    }

    NodeP unary(int depth)
    {
        // The one place that tests the depth: parentheses, function arguments and repeated signs
        // all come back through unary() with depth raised by one.
        if (depth > kMaxDepth) return fail("expression nested too deeply");
        char c = peek();
        if (c == '-' || c == '+') {
            ++pos_;
            NodeP a = unary(depth + 1);
            if (!a) return nullptr;
            if (a->type != 'N') return fail(std::string("type mismatch in unary '") + c + "'");
            // A plus sign adds no node, so "+5" is still a constant and "+QTY" still a bare field,
            // which key_into() can copy directly.
            if (c == '+') return a;
            return NodeP(new Negate(std::move(a)));
        }
        return primary(depth);
    }

    NodeP primary(int depth)
    {
        skip_ws();
        if (pos_ >= text_.size()) return fail("expression ends early");
        char c = text_[pos_];
        if (c == '(') {
            ++pos_;
            // Parentheses leave no node behind either; they only steer the grouping.
            NodeP n = additive(depth + 1);
            if (!n) return nullptr;
            if (!eat(')')) return fail("missing ')'");
            return n;
        }
        if (c == '"' || c == '\'' || c == '[') {
            // The text runs to the next closing mark and there is no escape, so a text that holds
            // one kind of quote has to be enclosed in another.
            char close = c == '[' ? ']' : c;
            size_t end = text_.find(close, pos_ + 1);
            if (end == std::string_view::npos) return fail("unterminated text");
            std::string s(text_.substr(pos_ + 1, end - pos_ - 1));
            pos_ = end + 1;
            return check_width(NodeP(new ConstC(std::move(s))));
        }
        if (std::isdigit(static_cast<unsigned char>(c)) ||
            (c == '.' && pos_ + 1 < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_ + 1]))))
            return number();
        if (c == '.') {
            // .T. .F. .Y. .N.
            if (pos_ + 2 < text_.size() && text_[pos_ + 2] == '.') {
                // Reached only when the second character after the opening point is a point too,
                // so ".T." is taken as a whole and in either case.
                char l = char(std::toupper(static_cast<unsigned char>(text_[pos_ + 1])));
                if (l == 'T' || l == 'F' || l == 'Y' || l == 'N') {
                    pos_ += 3;
                    return NodeP(new ConstL(l == 'T' || l == 'Y'));
                }
            }
            return fail("unexpected '.'");
        }
        if (is_ident_start(c)) {
            size_t s = pos_;
            while (pos_ < text_.size() && is_ident(text_[pos_])) ++pos_;
            std::string name = upper(text_.substr(s, pos_ - s));
            skip_ws();
            // ALIAS->FIELD: the alias names the table the key belongs to anyway.
            if (pos_ + 1 < text_.size() && text_[pos_] == '-' && text_[pos_ + 1] == '>') {
                // The arrow is looked for here, before additive() could read its '-' as a minus
                // sign. The alias already read is dropped without a check.
                pos_ += 2;
                skip_ws();
                size_t s2 = pos_;
                while (pos_ < text_.size() && is_ident(text_[pos_])) ++pos_;
                if (s2 == pos_) return fail("field name expected after '->'");
                return field(upper(text_.substr(s2, pos_ - s2)));
            }
            if (pos_ < text_.size() && text_[pos_] == '(') {
                ++pos_;
                return function(name, depth);
            }
            return field(name);
        }
        return fail(std::string("unexpected character '") + c + "'");
    }

    NodeP number()
    {
        size_t s = pos_;
        while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        int dec = 0;
        // The point belongs to the number only if a digit follows. "12.50" gives dec 2 and width
        // 10 + 3 = 13, while in "12." the point is left over and ends in an error.
        if (pos_ < text_.size() && text_[pos_] == '.' && pos_ + 1 < text_.size() &&
            std::isdigit(static_cast<unsigned char>(text_[pos_ + 1]))) {
            ++pos_;
            while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
                ++pos_;
                ++dec;
            }
        }
        std::string t(text_.substr(s, pos_ - s));
        if (t.size() > 30) return fail("number too long");
        double v = std::strtod(t.c_str(), nullptr);
        if (dec > 15) dec = 15;
        return NodeP(new ConstN(v, 10 + (dec ? dec + 1 : 0), dec));
    }

    NodeP field(const std::string& name)
    {
        for (const Field& f : fields_) {
            // The name arrives in capitals from primary(). The first field that matches is taken.
            if (upper(f.name) != name) continue;
            // An offset below 1 would put the field over the deletion flag.
            if (f.len <= 0 || f.offset < 1 || f.len > 0xFFFF) return fail("field " + name + " has a bad size");
            // A field at offset 11 with length 8 raises the needed record length to 19. Callers
            // learn it from Expr::record_length().
            reclen_ = std::max(reclen_, f.offset + f.len);
            switch (f.type) {
                case 'C':
                case 'D': return check_width(NodeP(new FieldC(f)));
                case 'N':
                case 'F': return NodeP(new FieldN(f));
                case 'L': return NodeP(new FieldL(f));
                case 'M': return fail("memo field " + name + " cannot be used in an expression");
                default: return fail("field " + name + " has an unknown type");
            }
        }
        return fail("unknown field " + name);
    }

    // Arguments up to the closing parenthesis (the opening one is eaten).
    bool args(std::vector<NodeP>& out, int depth)
    {
        // An empty list is accepted here; function() turns it down through want().
        if (eat(')')) return true;
        for (;;) {
            NodeP a = additive(depth + 1);
            if (!a) return false;
            out.push_back(std::move(a));
            if (eat(')')) return true;
            if (!eat(',')) {
                fail("',' or ')' expected");
                return false;
            }
            // This merely bounds the list; the exact number of arguments is checked by want() for
            // each function.
            if (out.size() > 8) {
                fail("too many arguments");
                return false;
            }
        }
    }

    // A function name, also abbreviated to its first four letters as dBASE allows.
    static std::string canonical(const std::string& name)
    {
        static const char* const kNames[] = {"STR",   "STRZERO", "UPPER", "LOWER", "DTOS",    "SUBSTR", "LEFT",
                                             "RIGHT", "TRIM",    "RTRIM", "LTRIM", "ALLTRIM", "VAL"};
        // Exact names go first, then prefixes of four letters or more, so "SUBS" gives SUBSTR and
        // "STRZ" gives STRZERO. No two names here share such a prefix; if a new one did, the
        // earlier entry would win. A new name also needs its own branch in function(), where a
        // name that no branch takes is handled as VAL.
        for (const char* n : kNames)
            if (name == n) return n;
        if (name.size() >= 4)
            for (const char* n : kNames)
                if (std::strncmp(n, name.c_str(), name.size()) == 0) return n;
        return {};
    }

    bool int_const(const NodeP& n, int lo, int hi, int& out, const char* what, const std::string& fn)
    {
        // The value shapes the node's width, so it has to be known at compile time. A bare literal
        // passes, also in parentheses or with a plus sign; "2+3" is an Arith node and is refused.
        if (!n->constant || n->type != 'N') {
            fail(fn + "(): the " + what + " must be a number");
            return false;
        }
        double v = n->eval_n(nullptr);
        if (!(v >= lo && v <= hi)) {
            fail(fn + "(): the " + what + " is out of range");
            return false;
        }
        // A fraction is cut off: 5.7 counts as 5.
        out = int(v);
        return true;
    }

    NodeP function(const std::string& raw, int depth)
    {
        std::string name = canonical(raw);
        if (name.empty()) return fail("unknown function " + raw + "()");
        std::vector<NodeP> a;
        if (!args(a, depth)) return nullptr;
        auto want = [&](size_t lo, size_t hi) {
            if (a.size() < lo || a.size() > hi) {
                fail(name + "(): wrong number of arguments");
                return false;
            }
            return true;
        };
        // Indexes the argument list directly, so want() must have passed first; the || chains
        // below see to that order.
        auto type_is = [&](size_t i, char t) {
            if (a[i]->type != t) {
                fail(name + "(): argument " + std::to_string(i + 1) + " has the wrong type");
                return false;
            }
            return true;
        };
        if (name == "STR" || name == "STRZERO") {
            if (!want(1, 3) || !type_is(0, 'N')) return nullptr;
            // For a field of width 8 with 2 decimals, STR(QTY) takes both from the field, while
            // STR(QTY, 6) is 6 wide with no decimals, since d keeps its 0 when two arguments are
            // given.
            int w = a[0]->width, d = 0;
            if (a.size() >= 2 && !int_const(a[1], 1, 255, w, "width", name)) return nullptr;
            if (a.size() == 1) d = a[0]->dec;
            if (a.size() == 3 && !int_const(a[2], 0, 15, d, "decimals", name)) return nullptr;
            return NodeP(new Str(std::move(a[0]), w, d, name == "STRZERO"));
        }
        if (name == "UPPER" || name == "LOWER") {
            if (!want(1, 1) || !type_is(0, 'C')) return nullptr;
            return NodeP(new Case(std::move(a[0]), name == "UPPER"));
        }
        if (name == "DTOS") {
            if (!want(1, 1) || !type_is(0, 'D')) return nullptr;
            return NodeP(new Dtos(std::move(a[0])));
        }
        if (name == "TRIM" || name == "RTRIM" || name == "LTRIM" || name == "ALLTRIM") {
            if (!want(1, 1) || !type_is(0, 'C')) return nullptr;
            return NodeP(new Trim(std::move(a[0]), name == "LTRIM" ? 1 : name == "ALLTRIM" ? 2 : 0));
        }
        if (name == "SUBSTR") {
            if (!want(2, 3) || !type_is(0, 'C') || !type_is(1, 'N') || (a.size() == 3 && !type_is(2, 'N')))
                return nullptr;
            return NodeP(new Sub(std::move(a[0]), std::move(a[1]), a.size() == 3 ? std::move(a[2]) : nullptr, 0));
        }
        if (name == "LEFT" || name == "RIGHT") {
            if (!want(2, 2) || !type_is(0, 'C') || !type_is(1, 'N')) return nullptr;
            return NodeP(new Sub(std::move(a[0]), nullptr, std::move(a[1]), name == "LEFT" ? 1 : 2));
        }
        // VAL
        if (!want(1, 1) || !type_is(0, 'C')) return nullptr;
        // The blank record must reach to the end of the farthest field, because Val evaluates its
        // argument on it and that argument may read any of them.
        int blank_len = 1;
        for (const Field& f : fields_) blank_len = std::max(blank_len, f.offset + f.len);
        std::vector<unsigned char> blank(size_t(blank_len), ' ');
        return NodeP(new Val(std::move(a[0]), blank));
    }
};

} // namespace

// ---------------------------------------------------------------- Expr

struct Expr::Impl {
    std::string text;
    NodeP root;
    int reclen = 1;
    // A key that is one character or date field is a plain copy: the hot
    // path of every bulk build.
    int copy_off = -1;
    // A key that is one numeric field: its text, when it is already in the
    // form STR() gives, becomes the key without going through a double.
    int num_off = -1;
    // Receives the text of eval(), with the width of the root as its size.
    mutable std::string scratch;
};

Expr::Expr() : p_(std::make_unique<Impl>()) {}
Expr::~Expr() = default;

// Returns null with a message in err on failure, and leaves err empty on success. Field offsets
// are copied into the nodes, so the result fits only records laid out as fields describes them.
std::unique_ptr<Expr> Expr::compile(std::string_view text, const std::vector<Field>& fields, std::string& err)
{
    err.clear();
    if (text.size() > size_t(kMaxText)) {
        err = "expression too long";
        return nullptr;
    }
    Parser parser(text, fields);
    NodeP root = parser.parse(err);
    if (!root) {
        if (err.empty()) err = "invalid expression";
        return nullptr;
    }
    std::unique_ptr<Expr> e(new Expr());
    e->p_->text = std::string(text);
    e->p_->reclen = parser.record_length();
    // These tests look at the root alone: NAME and (NAME) qualify, UPPER(NAME) does not. They and
    // the scratch size must come before root is moved away below.
    if (auto* f = dynamic_cast<FieldC*>(root.get())) e->p_->copy_off = f->off;
    if (auto* f = dynamic_cast<FieldN*>(root.get())) e->p_->num_off = f->off;
    e->p_->scratch.resize(size_t(root->width));
    e->p_->root = std::move(root);
    return e;
}

char Expr::type() const { return p_->root->type; }
int Expr::width() const { return p_->root->width; }
// Str keeps a dec of its own although its type is C, so the type is tested to answer 0 for text.
int Expr::decimals() const { return p_->root->type == 'N' ? p_->root->dec : 0; }
const std::string& Expr::text() const { return p_->text; }
int Expr::record_length() const { return p_->reclen; }

// The record must have at least record_length() bytes. Text comes back at the length really
// written, so TRIM(NAME) gives a short string here where key() would pad it; numbers come back
// unrounded.
Value Expr::eval(const unsigned char* record) const
{
    Value v;
    const Node& n = *p_->root;
    v.type = n.type;
    v.width = n.width;
    v.dec = n.dec;
    switch (n.type) {
        case 'C':
        case 'D': {
            int len = n.eval_c(record, p_->scratch.data());
            v.c.assign(p_->scratch.data(), size_t(len));
            break;
        }
        case 'N': v.n = n.eval_n(record); break;
        case 'L': v.l = n.eval_l(record); break;
        default: v.type = 'U'; break;
    }
    return v;
}

namespace {

// True when text is right-aligned [blanks][-]digits[.dec digits] with a
// digit before the point and a non-zero digit after a minus: exactly what
// STR() would write for its value.
bool canonical_number(const unsigned char* t, int w, int dec)
{
    // There must be room for a digit and the point besides the decimals; this also keeps int_end
    // at 1 or more. For w = 8 and dec = 2 int_end is 5, so "  -12.50" has its point at index 5 and
    // passes.
    if (dec > 0 && w < dec + 2) return false;
    int int_end = dec > 0 ? w - dec - 1 : w;
    if (dec > 0) {
        if (t[int_end] != '.') return false;
        for (int i = int_end + 1; i < w; ++i)
            if (t[i] < '0' || t[i] > '9') return false;
    }
    int i = 0;
    while (i < int_end && t[i] == ' ') ++i;
    bool neg = i < int_end && t[i] == '-';
    if (neg) ++i;
    if (i == int_end) return false; // no digit before the point
    bool nonzero = false;
    for (; i < int_end; ++i) {
        if (t[i] < '0' || t[i] > '9') return false;
        nonzero |= t[i] != '0';
    }
    // After a minus the whole part may be zero as long as a decimal is not: "-0.50" passes,
    // "-0.00" fails and takes the way through a double.
    if (neg && !nonzero)
        for (int j = int_end + 1; j < w; ++j) nonzero |= t[j] != '0';
    return !neg || nonzero;
}

} // namespace

// Fills out with width() bytes and no terminator, so out must have that much room. The two direct
// copies are tried first and the tree is walked for everything else.
void Expr::key_into(const unsigned char* record, char* out) const
{
    const Node& n = *p_->root;
    if (p_->copy_off >= 0) {
        std::memcpy(out, record + p_->copy_off, size_t(n.width));
        return;
    }
    // A field that fails the test, such as a blank one, falls through to the switch, where
    // parse_field_number() reads it; blanks become 0.
    if (p_->num_off >= 0 && canonical_number(record + p_->num_off, n.width, n.dec)) {
        std::memcpy(out, record + p_->num_off, size_t(n.width));
        str_to_numeric_key(out, n.width);
        return;
    }
    switch (n.type) {
        case 'C':
        case 'D': {
            int len = n.eval_c(record, out);
            // eval_c() may write less than the width, and the rest of out would hold stale bytes.
            // For a 10-wide NAME with "AB", TRIM(NAME) writes 2 bytes and 8 blanks follow.
            std::memset(out + len, ' ', size_t(n.width - len));
            break;
        }
        case 'N': numeric_key_into(n.eval_n(record), n.width, n.dec, out); break;
        case 'L': out[0] = n.eval_l(record) ? 'T' : 'F'; break;
        default: std::memset(out, ' ', size_t(n.width)); break;
    }
}

// Allocates a string on each call; a loop over many records can call key_into() with a buffer of
// its own.
std::string Expr::key(const unsigned char* record) const
{
    std::string k(size_t(width()), ' ');
    key_into(record, k.data());
    return k;
}

} // namespace dbf
