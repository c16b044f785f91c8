// A machine at power-up on the virtual clock, code page 437, for each test,
// on the shared harness.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/dos/dos.h"
#include "platform/machine/clock.h"
#include "platform/machine/keyscript.h"
#include "platform/machine/machine.h"
#include "support/harness.h"

namespace mtest {

class Machine : public station::Scratch {
protected:
    void SetUp() override
    {
        station::Scratch::SetUp();
        machine::set_virtual(true);
    }
};

} // namespace mtest
