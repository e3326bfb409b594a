#pragma once

#include <filesystem>

namespace zel::db {

/// The folder whose firebird.conf the embedded engine of every program reads.
/// The default embedded mode (Super) opens a database file exclusively, so
/// the checkout, the sync agent and the module library could not share
/// ZELOFF.FDB; this root's firebird.conf sets ServerMode = SuperClassic and
/// links everything else (messages, plugins, UDFs) to the system's Firebird
/// files, except the character-set library, which it holds as a copy.
///
/// Location: the environment variable ZEL_FIREBIRD_ROOT when set; with
/// ZEL_FIREBIRD_ROOT_PER_PROCESS=1 (test runs) a root per process tree under
/// the temporary folder; else $XDG_RUNTIME_DIR/zel-firebird, else
/// /tmp/zel-firebird-<uid>. Programs
/// that share a database must share the root: its lock folder is where
/// their engines agree on who holds which page.
std::filesystem::path firebirdRootFolder();

/// Lays out the root folder (idempotent; safe from several threads and
/// processes at once) and points FIREBIRD and FIREBIRD_LOCK at it. The
/// data-access layer calls it before its first attachment; a program may
/// call it earlier, at start before its threads, since it changes the
/// environment. Returns the root folder. Throws std::runtime_error when
/// the folder cannot be made or is not ours.
std::filesystem::path prepareFirebirdRoot();

/// Lays out a root folder at `root` without touching the environment
/// (prepareFirebirdRoot uses it; tests call it on their own folders).
std::filesystem::path layOutFirebirdRoot(const std::filesystem::path &root);

/// The system's Firebird 3 files the root links to (override with
/// ZEL_FIREBIRD_SYSTEM_ROOT).
std::filesystem::path systemFirebirdFolder();

} // namespace zel::db
