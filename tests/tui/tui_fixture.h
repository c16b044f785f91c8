// A fresh text machine and library for every test, on the shared harness
// (scratch drive C:, all process-wide state reset): power-up screen, the
// virtual clock (waits pass at once), no presenter, and helpers that read
// the cells back.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/machine/clock.h"
#include "platform/machine/machine.h"
#include "platform/machine/speaker.h"
#include "support/harness.h"
#include "tui/tui.h"

namespace tuitest {

class Screen : public station::Scratch {
protected:
    void SetUp() override
    {
        station::Scratch::SetUp();
        machine::set_virtual(true);
    }

    static int ch(int row, int col) { return machine::cell(row, col).ch; }
    static int attr(int row, int col) { return machine::cell(row, col).attr; }
    // The raw characters of a row segment, as bytes.
    static std::string text(int row, int left, int right)
    {
        std::string s;
        for (int c = left; c <= right; ++c) s += char(machine::cell(row, c).ch);
        return s;
    }
    // Rows top..bottom, columns left..right as UTF-8 through the code page,
    // one line each: what a person sees there.
    static std::string region(int top, int left, int bottom, int right)
    {
        std::string out;
        for (int r = top; r <= bottom; ++r) {
            std::string row = machine::row_text(r);
            // row_text is UTF-8: walk characters, not bytes.
            std::string line;
            int col = 0;
            for (size_t i = 0; i < row.size();) {
                size_t n = 1;
                unsigned char b = (unsigned char)row[i];
                if (b >= 0xF0)
                    n = 4;
                else if (b >= 0xE0)
                    n = 3;
                else if (b >= 0xC0)
                    n = 2;
                if (col >= left && col <= right) line += row.substr(i, n);
                i += n;
                ++col;
            }
            out += line + "\n";
        }
        return out;
    }
    // The attributes of a row segment as two hex digits each.
    static std::string attrs(int row, int left, int right)
    {
        std::string s;
        char b[4];
        for (int c = left; c <= right; ++c) {
            std::snprintf(b, sizeof b, "%02X", machine::cell(row, c).attr);
            s += b;
        }
        return s;
    }
    // Every cell set to a recognisable pattern, so that changes show.
    static void pattern()
    {
        for (int r = 0; r < machine::ROWS; ++r)
            for (int c = 0; c < machine::COLS; ++c) machine::set_cell(r, c, uint8_t('a' + (r + c) % 26), 0x1E);
    }
    static void key(int code)
    {
        machine::Key k;
        if (code >= 0x100) {
            k.ch = 0;
            k.scan = uint8_t(code - 0x100);
        } else {
            k.ch = uint8_t(code);
        }
        machine::push_key(k);
    }
    static void keys(const char* typed)
    {
        for (; *typed; ++typed) key((unsigned char)*typed);
    }
};

} // namespace tuitest
