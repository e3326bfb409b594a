#pragma once

#include <filesystem>
#include <memory>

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
/// the temporary folder, zel-firebird-<uid>-p<pid>-<start> (the process's id
/// and start time, so that a run's clean-up, scripts/sweep_engine_roots.sh,
/// keeps the roots of processes still running); else $XDG_RUNTIME_DIR/zel-firebird, else
/// /tmp/zel-firebird-<uid>. The root may differ between programs; the lock
/// folder may not (firebirdLockFolder).
std::filesystem::path firebirdRootFolder();

/// Lays out the root folder (idempotent; safe from several threads and
/// processes at once) and points FIREBIRD at it and FIREBIRD_LOCK at the
/// lock folder. The data-access layer calls it before its first attachment;
/// a program may call it earlier, at start before its threads, since it
/// changes the environment; the first call decides. `dataFolder` is the
/// folder of the databases the program opens (default: the home folder's
/// DADOS). Returns the root folder. Throws std::runtime_error when a
/// folder cannot be made or is not ours.
std::filesystem::path prepareFirebirdRoot(const std::filesystem::path &dataFolder = {});

/// Where the engines of every process that opens a database agree on who
/// holds which page: the data folder's ".firebird-lock" (shared with the
/// folder's group as the data folder is), whatever the session, account or
/// environment a program was started from; the root's "lock" when the
/// environment names the root (ZEL_FIREBIRD_ROOT: one process tree, tests)
/// or the data folder does not exist.
std::filesystem::path firebirdLockFolder();

/// Marks, beside a database file ("<file>.lock"), which lock folder the
/// processes that have it open use, and holds that mark (a shared lock)
/// while the returned handle lives. Throws DatabaseError, naming both
/// folders, when the database is open in a process that uses another lock
/// folder: two lock managers on one file lose committed work.
/// Before that, reserves the lock tables (reserveLockTables).
std::shared_ptr<void> holdDatabaseGuard(const std::filesystem::path &database);

/// Gives every page of the engine's tables in the lock folder `folder` its
/// block on the disk (and each lock table room to grow), so that a full disk
/// can never kill a process through their mapping. Throws DatabaseError,
/// naming the disk, when that disk is full: too little room for the tables
/// an attachment may make.
/// With `refuseWhenFull` false (just after an attachment, whose engine may
/// have made new tables) it only reserves what it can.
void reserveLockTables(const std::filesystem::path &folder, bool refuseWhenFull = true);

/// Tells the guard that this program has opened a database: it is past its
/// start. From then on reserveLockTables refuses only a disk on which the
/// tables cannot get their blocks, never a further attachment of the
/// program because the disk runs low: its work (a note's answer, a sale)
/// must reach the database it already has open. Tables the engine removed
/// once the folder's last attachment ended (an agent between its loads)
/// are made again by the next one: that attachment needs their room, as
/// large as they were, and is refused, naming the disk, without it.
void noteDatabaseOpened();

/// Lays out a root folder at `root` without touching the environment
/// (prepareFirebirdRoot uses it; tests call it on their own folders).
std::filesystem::path layOutFirebirdRoot(const std::filesystem::path &root);

/// The system's Firebird 3 files the root links to (override with
/// ZEL_FIREBIRD_SYSTEM_ROOT).
std::filesystem::path systemFirebirdFolder();

} // namespace zel::db
