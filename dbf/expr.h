// dBASE key expressions: the small language that index files name their keys
// in ("UPPER(NAME)+STR(ID,5)", "LABEL*1000+TYPE").  An expression is compiled
// once against a table's fields and then evaluated on raw record buffers, so
// that building an index over a million records stays a tight loop.
//
// Accepted: field names (case-insensitive, optionally "ALIAS->FIELD"),
// character literals in '..', ".." or [..], numbers, .T./.F., parentheses,
// unary + and -, binary + - * / on numbers, + and - on character values
// ("-" moves the trailing blanks of the left side to the end), and the
// functions STR, STRZERO, UPPER, LOWER, DTOS, SUBSTR, LEFT, RIGHT, TRIM,
// RTRIM, LTRIM, ALLTRIM and VAL.  Anything else is a compile error with a
// message; no text makes the compiler or the evaluator crash.
//
// Character results have a fixed width known at compile time (TRIM keeps
// the width of its argument and the key is padded with blanks), because an
// index needs one key size for every record.
#pragma once

#include "dbf/field.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dbf {

// A value of an expression: C and D ("YYYYMMDD", blanks when empty) in c,
// N in n, L in l.  'U' is the undefined value of a failed evaluation.
struct Value {
    char type = 'U';
    std::string c;
    double n = 0;
    bool l = false;
    // Width and decimals a number carries, as STR() shows it without arguments.
    int width = 0;
    int dec = 0;
};

class Expr {
public:
    struct Node;

    // Compiles text against fields; nullptr with err filled on a syntax error,
    // an unknown field or function, or a type error.
    static std::unique_ptr<Expr> compile(std::string_view text, const std::vector<Field>& fields, std::string& err);

    ~Expr();
    Expr(const Expr&) = delete;
    Expr& operator=(const Expr&) = delete;

    // Evaluates on a record buffer (deleted flag at byte 0) of at least
    // record_length() bytes.
    Value eval(const unsigned char* record) const;

    char type() const;    // C, N, D or L
    int width() const;    // key width in bytes (for N: the STR width)
    int decimals() const; // decimals of a numeric key, else 0
    const std::string& text() const;
    // Bytes a record buffer must hold for every field the expression reads.
    int record_length() const;

    // The index key of a record: exactly width() bytes, encoded as the index
    // files store it (see dbf/ntx_key.h).
    std::string key(const unsigned char* record) const;
    // The same, written into out (width() bytes); avoids an allocation per
    // record during bulk builds.
    void key_into(const unsigned char* record, char* out) const;

private:
    Expr();
    struct Impl;
    std::unique_ptr<Impl> p_;
};

} // namespace dbf
