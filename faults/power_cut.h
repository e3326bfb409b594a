#pragma once

// A power cut, for the crash harness: a program killed at a point loses, as
// well, every write that had not reached the disk (not fsynced, nor written
// through an O_SYNC/O_DSYNC descriptor). While the program runs, the
// preloaded library libzel_power_cut.so (faults/power_cut/) keeps, beside
// the folder watched, what the disk durably holds of it; after the kill,
// PowerCut() makes the folder that.
//
//   auto env = PowerCutKept(home / "DADOS");   // before the start
//   ... start the program with env, kill it at a point ...
//   PowerCut(home / "DADOS");                  // what the disk held
//   ... restart it without the library and check ...
//
// The model is small: file contents only (a rename or delete counts as
// durable when made; a file never synced is gone), no writes through mmap.

#include "faults/harness.h"

#include <filesystem>

namespace zel::faults {

/// The environment of a program whose writes below `folder` must be
/// durable to survive PowerCut(): the library preloaded, the folder named.
/// What the folder holds now counts as durable. One folder per program.
EnvironmentVars PowerCutKept(const std::filesystem::path &folder);

/// The same as "K=V" texts (for DemoStore's children).
std::vector<std::string> PowerCutKeptTexts(const std::filesystem::path &folder);

/// After the program's death: each file of `folder` becomes its durable
/// copy, a file without one is removed, and the copies go.
void PowerCut(const std::filesystem::path &folder);

} // namespace zel::faults
