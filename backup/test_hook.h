#pragma once

namespace backup {

// Test seam: called at named points of a pass, so that an end-to-end test
// can hold the program there and kill or stop it:
// - "named": a temporary name is in the journal and not yet on the disk;
// - "placing": a new folder is whole and about to be put in place;
// - "writing out": the copies are about to be written out to the disk;
// - "logged": every pass is done and logged, and the run about to end.
// Set it while no run goes.
void set_test_hook(void (*hook)(const char* point));

// Calls the hook, if one is set, with `point`.
void test_point(const char* point);

}  // namespace backup
