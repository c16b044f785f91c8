// A fresh drive C: for the option store's tests: a temporary host directory,
// no VARIC override, no search paths or traces, nothing cached.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "dbf/table.h"
#include "platform/dos/dos.h"
#include "ulib/option.h"
#include "ulib/ul_msg.h"
#include "ulib/ul_path.h"

class OptionDrive : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/option-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        dos::reset();
        dos::map_drive('C', root_);
        ASSERT_EQ(dos::set_drive(3), 0);
        ASSERT_EQ(dos::chdir("C:\\"), 0);
        for (const char* v : {"VARIC=", "UIPATH=", "UTPATH=", "OPTION=", "MSGFILE=", "DBGRAF="}) dos::putenv(v);
        trace_reset();
        paths_reset();
        OptionForgetCached();
    }
    void TearDown() override
    {
        dbf::engine_shutdown();
        trace_reset();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::string root_;
};
