// A machine at power-up on the virtual clock, code page 437, for each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/dos/dos.h"
#include "platform/machine/clock.h"
#include "platform/machine/keyscript.h"
#include "platform/machine/machine.h"

namespace mtest {

class Machine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::unsetenv("DOS_MONO");
        ::unsetenv("DOS_CODEPAGE");
        dos::reset();
        machine::reset();
        was_virtual_ = machine::is_virtual();
        machine::set_virtual(true);
    }
    void TearDown() override
    {
        machine::reset();
        machine::set_virtual(was_virtual_);
        dos::reset();
    }
    bool was_virtual_ = false;
};

} // namespace mtest
