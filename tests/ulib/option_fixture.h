// A fresh drive C: for the option store's tests: the harness's scratch drive,
// whose reset leaves no VARIC override, no search paths or traces, nothing
// cached.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "dbf/table.h"
#include "platform/dos/dos.h"
#include "support/harness.h"
#include "ulib/option.h"
#include "ulib/ul_msg.h"
#include "ulib/ul_path.h"

class OptionDrive : public station::Scratch {
protected:
    void SetUp() override
    {
        station::Scratch::SetUp();
        root_ = folder('C').string();
    }
    std::string root_;
};
