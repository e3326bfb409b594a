/*
 * Simulates the loss of unflushed data by comparing three things: a snapshot taken before a
 * program ran, the folder as it is now, and a journal of flushes. PowerCutEnvironment gives the
 * variables to start the program with, so Snapshot must come before that start and PowerCut after
 * the program has ended. Files are matched to flushes by device and inode, not by path, and times
 * are compared in nanoseconds.
 */
#include "testing/power_cut.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace zel::testing {

namespace {

std::int64_t ns(const timespec &t)
{
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

struct Flush {
    std::uint64_t dev = 0, inode = 0;
    std::int64_t mtimeNs = 0;
};

// Each journal line holds device, inode, seconds and nanoseconds. Lines that do not parse are
// skipped, and a journal that cannot be opened gives an empty list, so every changed file then
// counts as unflushed.
std::vector<Flush> flushes(const std::filesystem::path &journal)
{
    std::vector<Flush> all;
    std::ifstream in(journal);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Flush f;
        std::int64_t sec = 0, nsec = 0;
        if (fields >> f.dev >> f.inode >> sec >> nsec) {
            f.mtimeNs = sec * 1000000000LL + nsec;
            all.push_back(f);
        }
    }
    return all;
}

/// Whether a flush of (dev, inode) saw a modification time at or after `t`.
bool flushedSince(const std::vector<Flush> &all, const struct stat &st, std::int64_t t)
{
    for (const Flush &f : all)
        if (f.dev == st.st_dev && f.inode == st.st_ino && f.mtimeNs >= t)
            return true;
    return false;
}

} // namespace

FolderSnapshot Snapshot(const std::filesystem::path &folder)
{
    FolderSnapshot snapshot;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        struct stat st;
        // lstat does not follow symbolic links, so links and folders stay out of the snapshot.
        if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
            snapshot[it->path()] = {st.st_ino, ns(st.st_mtim), ns(st.st_ctim)};
    }
    return snapshot;
}

std::filesystem::path UnsyncedShim()
{
    return ZEL_UNSYNCED_SHIM;
}

std::vector<std::pair<std::string, std::string>> PowerCutEnvironment(const std::filesystem::path &journal)
{
    std::string asan = "verify_asan_link_order=0";
    if (const char *options = std::getenv("ASAN_OPTIONS"); options && *options)
        asan = std::string(options) + ":" + asan;
    return {{"LD_PRELOAD", UnsyncedShim().string()}, {"ZEL_FSYNC_JOURNAL", journal.string()}, {"ASAN_OPTIONS", asan}};
}

std::string PowerCut(const std::filesystem::path &folder, const FolderSnapshot &before,
                     const std::filesystem::path &journal)
{
    const std::vector<Flush> all = flushes(journal);
    std::string dropped;
    for (const auto &[path, state] : Snapshot(folder)) {
        // The status change time is compared too: it shows a rename or a write whose modification
        // time was set back.
        if (const auto old = before.find(path); old != before.end() && old->second.inode == state.inode
                                                && old->second.mtimeNs == state.mtimeNs
                                                && old->second.ctimeNs == state.ctimeNs)
            continue;
        // Only the parent's device and inode are used from here, so removals made by this loop,
        // which change the folder's modification time, do not affect later files.
        struct stat st, parent;
        if (::lstat(path.c_str(), &st) != 0 || ::stat(path.parent_path().c_str(), &parent) != 0)
            continue;
        // The name was made (or moved here) at the file's last status
        // change; the folder's flush holds it when the folder's own
        // modification time then was no earlier.
        if (!flushedSince(all, parent, ns(st.st_ctim))) {
            // With a status change at 100, a folder flush noted at 90 removes the file. With the
            // folder noted at 100 but the file's own flush at 90 for a write at 100, it is
            // emptied.
            std::filesystem::remove(path);
            dropped += "removed " + path.string() + "\n";
        } else if (!flushedSince(all, st, ns(st.st_mtim))) {
            std::filesystem::resize_file(path, 0);
            dropped += "emptied " + path.string() + "\n";
        }
    }
    return dropped;
}

} // namespace zel::testing
