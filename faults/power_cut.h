#pragma once

// A power cut, for the crash harness: a program killed at a point loses, as
// well, everything it had not made durable. While the program runs, the
// preloaded library libzel_power_cut.so (faults/power_cut/) keeps, beside
// the folder watched, what the disk durably holds of it; after the kill,
// PowerCut() makes the folder that.
//
//   auto env = PowerCutKept(home / "DADOS");   // before the start
//   ... start the program with env, kill it at a point ...
//   PowerCut(home / "DADOS");                  // what the disk held
//   ... restart it without the library and check ...
//
// What is durable:
// - a file's bytes, as they were at its last fsync or fdatasync, or as
//   written through an O_SYNC/O_DSYNC descriptor (a file never synced is
//   left empty, if its name survives);
// - a file's name, made (created, or renamed) in a folder, once that folder
//   was fsynced afterwards; a rename not made durable leaves the file under
//   its old name, with the old file's bytes where it replaced one.
// What the folder holds when the watch starts counts as durable. The model
// is small: subfolders' names and removals count as durable at once, writes
// through mmap are not seen.

#include "faults/harness.h"

#include <filesystem>
#include <string>
#include <vector>

namespace zel::faults {

/// The environment of a program whose writes below `folder` must be
/// durable to survive PowerCut(): the library preloaded, the folder named.
/// What the folder holds now counts as durable. One folder per program.
EnvironmentVars PowerCutKept(const std::filesystem::path &folder);

/// The same as "K=V" texts (for DemoStore's children).
std::vector<std::string> PowerCutKeptTexts(const std::filesystem::path &folder);

/// After the program's death: the folder becomes what the disk durably
/// held (see above), and the durable copies go. Answers what the cut
/// changed, one line each: "removed P" (its name was never durable),
/// "rewound P" (its bytes go back to its last sync, or none),
/// "restored P" (a rename away from P never reached the disk).
std::string PowerCut(const std::filesystem::path &folder);

} // namespace zel::faults
