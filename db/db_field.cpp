// Field access of the DB_ layer through printf-style format letters.
#include "db/db_layer.h"
#include "db/db_state.h"

#include "dbf/table.h"

#include <cstring>
#include <string>

namespace {

// Filled by parse_format and used to pick the branch in clear, DB_FldGet and DB_FldPut. Only the d
// and f branches look at is_long, so "%ls" behaves like "%s".
struct Format {
    char letter = 0; // c d f s b
    bool is_long = false;
};

// "%c" "%d" "%ld" "%f" "%lf" "%s" "b" ...: '%' optional, 'l'/'L' for the long form.
bool parse_format(const char* text, Format& f)
{
    if (!text) return false;
    const char* p = text;
    if (*p == '%') ++p;
    if (*p == 'l' || *p == 'L') {
        f.is_long = true;
        ++p;
    }
    // The letter must be the last character: "%ld" passes, "%5d" and "%dx" fail. The test for an
    // empty rest comes first because strchr also finds the terminator of its list, and because
    // p[1] would lie past the end of the text.
    if (!*p || p[1] != '\0' || !std::strchr("cdfsb", *p)) return false;
    f.letter = *p;
    return true;
}

// Writes exactly the type the format stands for, so the caller's variable must have that width: 2
// bytes for "%d", 4 for "%ld". For text only the first byte is set.
void clear(void* dest, const Format& f)
{
    switch (f.letter) {
        case 'c': *static_cast<char*>(dest) = ' '; break;
        case 'd':
            if (f.is_long)
                *static_cast<int32_t*>(dest) = 0;
            else
                *static_cast<int16_t*>(dest) = 0;
            break;
        case 'f':
            if (f.is_long)
                *static_cast<double*>(dest) = 0.0;
            else
                *static_cast<float*>(dest) = 0.0f;
            break;
        case 's': *static_cast<char*>(dest) = '\0'; break;
        case 'b': *static_cast<int16_t*>(dest) = 0; break;
    }
}

bool is_true(char c) { return c == 'T' || c == 't' || c == 'Y' || c == 'y'; }

} // namespace

int DB_FldGet(DB_Table* t, const char* field, void* dest, const char* format, size_t dest_size)
{
    Format f;
    if (!dest || !parse_format(format, f)) return -1;
    // Done before the table and field lookups, so a caller that ignores the -1 of a closed table
    // or an unknown field still finds an empty value.
    clear(dest, f);
    dbf::Table* tb = db_state::table_of(t);
    if (!tb || !field) return -1;
    int i = tb->field_index(field);
    if (i < 0) return -1;

    int err = 0;
    switch (f.letter) {
        case 'c': err = tb->get_char(i, *static_cast<char*>(dest)); break;
        case 'd':
            if (f.is_long)
                err = tb->get_int32(i, *static_cast<int32_t*>(dest));
            else
                err = tb->get_int16(i, *static_cast<int16_t*>(dest));
            break;
        case 'f': {
            double v = 0.0;
            err = tb->get_double(i, v);
            if (f.is_long)
                *static_cast<double*>(dest) = v;
            else
                *static_cast<float*>(dest) = static_cast<float>(v);
            break;
        }
        case 's': {
            // The text is fetched whole and cut here. With 12 bytes stored and a dest_size of 10,
            // n becomes 9 and the terminator goes to index 9. With dest_size 0 nothing is cut.
            std::string text;
            err = tb->get_raw(i, text);
            size_t n = text.size();
            if (dest_size > 0 && n > dest_size - 1) n = dest_size - 1;
            std::memcpy(dest, text.data(), n);
            static_cast<char*>(dest)[n] = '\0';
            break;
        }
        case 'b': {
            // Starts as a space, which is_true takes as false; only T, t, Y and y give 1.
            char c = ' ';
            err = tb->get_char(i, c);
            *static_cast<int16_t*>(dest) = is_true(c) ? 1 : 0;
            break;
        }
    }
    // The branches above store into the destination even when the engine call fails, so it is
    // emptied again before the error is returned.
    if (err != 0) {
        clear(dest, f);
        return -1;
    }
    return 0;
}

namespace {

// "%s" into a numeric field: the text is taken as the number it shows, so
// that the field stays right-aligned with its decimals as every reader expects.
int put_text_number(dbf::Table* tb, int i, const char* text)
{
    std::string s(text);
    size_t b = s.find_first_not_of(" \t");
    // Blank text is stored as blank rather than as the number 0.
    if (b == std::string::npos) return tb->put_raw(i, "");
    size_t e = s.find_last_not_of(" \t");
    double v = 0.0;
    // Only the trimmed part is parsed: for "  12.5 " b is 2 and e is 5, which gives the four
    // characters "12.5". Text that is not a number leaves the field unchanged.
    if (!dbf::parse_number(std::string_view(s).substr(b, e - b + 1), v)) return -1;
    return tb->put_double(i, v);
}

} // namespace

int DB_FldPut(DB_Table* t, const char* field, const void* src, const char* format)
{
    Format f;
    if (!src || !parse_format(format, f)) return -1;
    dbf::Table* tb = db_state::table_of(t);
    if (!tb || !field || tb->eof()) return -1;
    int i = tb->field_index(field);
    if (i < 0) return -1;
    char type = tb->field(i)->type;

    // Stays -1 unless a branch finds a field type it accepts, so a mismatch fails without touching
    // the record.
    int err = -1;
    switch (f.letter) {
        case 'c':
            if (type == 'C' || type == 'L') err = tb->put_char(i, *static_cast<const char*>(src));
            break;
        case 'd':
            if (type == 'C' || type == 'N') {
                // The source is read at the width the format names and then widened to long, which
                // keeps the sign of a negative int16_t.
                long v = f.is_long ? *static_cast<const int32_t*>(src) : *static_cast<const int16_t*>(src);
                err = tb->put_long(i, v);
            }
            break;
        case 'f':
            if (type == 'N') {
                double v = f.is_long ? *static_cast<const double*>(src) : *static_cast<const float*>(src);
                err = tb->put_double(i, v);
            }
            break;
        case 's': {
            const char* text = static_cast<const char*>(src);
            // Numeric text goes through the number parser and memo text through the memo call;
            // other types take the text as it is.
            if (type == 'N')
                err = put_text_number(tb, i, text);
            else if (type == 'M')
                err = tb->put_memo(i, text);
            else
                err = tb->put_raw(i, text);
            break;
        }
        case 'b':
            if (type == 'L') err = tb->put_logical(i, *static_cast<const int16_t*>(src) != 0);
            break;
    }
    return err == 0 ? 0 : -1;
}
