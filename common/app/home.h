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
/// tests). An empty path goes back to the default.
void setHomeFolder(const std::filesystem::path &folder);

/// The folder of the running executable.
std::filesystem::path executableFolder();

/// Reads "--home DIR" or "--home=DIR" out of a program's arguments, applies
/// it with setHomeFolder and removes it from the list. Returns true when an
/// option was found.
bool takeHomeOption(int &argc, char **argv);

} // namespace zel
