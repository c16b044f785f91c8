/*
 * Starts the installer with the station's directories in its environment and copies what the child
 * reports into a ChildRun; a child that cannot be started fails the test, yet the result is still
 * returned.
 */
#include "test_e2e_child.h"

#include "support/child.h"

namespace unpak_test {

ChildRun InstallerChild::run(const std::string& keys, long kill_after_us, const std::function<bool()>& kill_when)
{
    station::Child child;
    child.argv = {station::built("unkalder")};
    child.env = {{"DOS_DRIVE_C", c_host_},
                 {"DOS_PROGRAM_DIR", progs_},
                 {"COMSPEC", "C:\\COMMAND.COM"},
                 {"DOS_CLOCK_SPEED", "1000"}};
    // Applied last, so a caller's entry replaces a default of the same name.
    for (auto& [k, v] : env) child.env[k] = v;
    child.cwd = c_host_ + "/UPDATE";
    child.has_input = true;
    child.input = keys;
    child.kill_after_us = kill_after_us;
    child.kill_when = kill_when;
    child.kill_signal = kill_signal;
    const station::ChildResult r = station::run_child(child);
    if (!r.started) ADD_FAILURE() << "cannot start " << child.argv[0];
    ChildRun out;
    out.exit_code = r.exit_code;
    out.killed = r.killed;
    out.out = r.out;
    out.seconds = r.seconds;
    return out;
}

} // namespace unpak_test
