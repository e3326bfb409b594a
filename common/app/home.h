#pragma once

#include <filesystem>
#include <string>

namespace zel {

/// The folder a program keeps its data in (DADOS, Log, SchemasNFe, NFCe,
/// Docs, ini files). By default the folder of the running executable, as
/// the installed layout /opt/zel/<Program>/ expects; the environment
/// variable ZEL_HOME or a --home option (setHomeFolder) relocates it.
std::filesystem::path homeFolder();

/// Relocates the home folder for the rest of the process (--home option,
/// tests). An empty path goes back to the default. The choice is also
/// published to the process's environment (kProcessHomeVariable), so the
/// module library, which carries its own copy of this code, keeps its data
/// and logs in the host program's home folder.
void setHomeFolder(const std::filesystem::path &folder);

/// The environment variables through which a program's choices reach the
/// libraries it loads: "<pid>:<value>", honoured only by that process.
inline constexpr const char *kProcessHomeVariable = "ZEL_PROCESS_HOME";
inline constexpr const char *kProcessLogNameVariable = "ZEL_PROCESS_LOG_NAME";
/// The value of such a variable for this process; empty when unset or set
/// by another process (a parent).
std::string processChoice(const char *variable);
/// Sets such a variable for this process.
void publishProcessChoice(const char *variable, const std::string &value);

/// The folder of the running executable.
std::filesystem::path executableFolder();

/// Makes (when missing) the folder `parent`/`name`, shared as `parent` is:
/// 02770 with the parent's group when the parent is group-writable (the
/// checkout's folder shared by the accounts of one store), else 0700,
/// whatever the umask; a folder of ours made before the parent was shared
/// is shared then. Throws std::runtime_error, naming the folder, when it is
/// not a real folder, others can write it, this account cannot use it, or
/// root would make it in another account's folder
/// (RootOnAnotherAccountsFolder).
std::filesystem::path sharedSubfolder(const std::filesystem::path &parent, const std::string &name);

/// When this process runs as root and `folder` belongs to another account
/// (a store's folder, which its cashier's account owns), the message that
/// refuses the run and names the account to run it as; empty otherwise.
/// Root's engine, locks and files left in such a folder would lock that
/// account out of its own database.
std::string RootOnAnotherAccountsFolder(const std::filesystem::path &folder);

/// Why `path` (a folder of a program's home folder, or a file in one), which
/// belongs to another account, cannot be used by this one, and what to run:
/// in a folder shared with its group, opening the program once as its
/// owner (which shares what it made alone) or root's commands that make it
/// the group's.
std::string NotSharedWithThisAccount(const std::filesystem::path &path);

/// Reads "--home DIR" or "--home=DIR" out of a program's arguments, applies
/// it with setHomeFolder and removes it from the list. Returns true when an
/// option was found.
bool takeHomeOption(int &argc, char **argv);

} // namespace zel
