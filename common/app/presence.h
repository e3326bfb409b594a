#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

// How the desktop programs of one checkout find each other: a folder of the
// home folder (".run") holding the single-instance locks and the presence
// sockets, whatever the session or account a program was started from. A
// program that is up holds a local (Unix) socket named after its main
// window ("FMTfrmPDV" the checkout's sale screen, "FMTfrmConfigPDV" the sync
// agent); another program asks whether that name answers. A lock or socket
// left by a killed process never blocks the next one.
namespace zel::presence {

inline constexpr const char *kCheckoutWindow = "FMTfrmPDV";
inline constexpr const char *kAgentWindow = "FMTfrmConfigPDV";

/// ZEL_RUNTIME_DIR when set (tests: a store per folder), else the home
/// folder's ".run", shared as the home folder is (sharedSubfolder). Throws
/// std::runtime_error when it cannot be made or used.
std::filesystem::path RuntimeFolder();

/// An exclusive lock (flock) on the file `name` in the runtime folder, held
/// until the object goes away or the process ends (also by a kill).
class InstanceLock {
public:
    /// None when another process holds it.
    static std::optional<InstanceLock> Acquire(const std::string &name);
    ~InstanceLock();
    InstanceLock(InstanceLock &&other) noexcept;
    InstanceLock &operator=(InstanceLock &&other) noexcept;
    InstanceLock(const InstanceLock &) = delete;

private:
    explicit InstanceLock(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

/// Holds the presence socket `name` while it lives: a background thread
/// accepts and closes every connection.
class PresenceServer {
public:
    /// Throws std::runtime_error when the name is held by a live process or
    /// the socket cannot be made.
    explicit PresenceServer(const std::string &name);
    ~PresenceServer();
    PresenceServer(const PresenceServer &) = delete;
    PresenceServer &operator=(const PresenceServer &) = delete;

private:
    void serve();
    std::filesystem::path m_path;
    int m_fd = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
};

/// True when a live process holds the presence socket `name`.
bool IsPresent(const std::string &name);

} // namespace zel::presence
