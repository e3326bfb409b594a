#include "common/app/service_installer.h"

#include "common/log/log.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <system_error>

extern char **environ;

namespace zel {

namespace {

/// A name as it goes into a message: a folder named with line breaks or
/// escapes stays on its line.
std::string shown(const std::filesystem::path &path)
{
    return PeerText(path.string(), 4096);
}

/// Folders deeper than this under a service folder are none of the
/// service's making (another account's, as deep as it likes): left alone.
constexpr int kDeepestGiven = 32;

/// Whose entries a service folder may hold and how the walk goes: the
/// account now named, and those whose entries go to it (root, for what an
/// earlier run as root left; the former service account). A dry walk only
/// notes, by folder, the entries that would stay another account's.
struct Handover {
    uid_t uid;
    gid_t gid;
    std::set<uid_t> from;
    bool dry = false;
    std::set<std::string> kept;
};

/// Whether `st` is an entry the walk hands over: a folder or a plain file
/// of one name (a second name could be a file anywhere else).
bool handedOver(const Handover &h, const struct stat &st)
{
    return h.from.contains(st.st_uid) && (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink == 1));
}

/// Gives the account what root or the former service account left under
/// the open folder `folder` (their plain files and folders), going by
/// descriptors: never through a link, whatever the account swaps in
/// meanwhile, and at any depth a path could not reach. A dry walk notes in
/// `h.kept` the folders holding entries the account could not be given.
/// Answers the errors met.
int giveLeftovers(int folder, const std::filesystem::path &shownFolder, Handover &h, int depth)
{
    if (depth > kDeepestGiven)
        return 0;
    const int listed = ::dup(folder);
    DIR *dir = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!dir) {
        if (listed >= 0)
            ::close(listed);
        return 1;
    }
    // The copy shares the folder's reading position: a walk before this one
    // left it at the end.
    ::rewinddir(dir);
    int errors = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue; // a link, a socket, or gone meanwhile
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            ::close(fd);
            continue;
        }
        const bool kind = S_ISDIR(st.st_mode) || S_ISREG(st.st_mode);
        if (h.dry) {
            if (kind && st.st_uid != h.uid && !handedOver(h, st))
                h.kept.insert(shown(shownFolder));
        } else if (st.st_uid != h.uid && handedOver(h, st) && ::fchown(fd, h.uid, h.gid) != 0) {
            ++errors;
        }
        if (S_ISDIR(st.st_mode))
            errors += giveLeftovers(fd, shownFolder / name, h, depth + 1);
        ::close(fd);
    }
    ::closedir(dir);
    return errors;
}

/// The account the unit at `unitPath` runs the service under ("User="),
/// read without following a link; empty when there is no such unit.
std::string unitAccount(const std::filesystem::path &unitPath)
{
    const int fd = ::open(unitPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text;
    char buffer[4096];
    for (ssize_t n; text.size() < 65536 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        if (line.starts_with("User="))
            return line.substr(5);
        at = end + 1;
    }
    return {};
}

std::string upperSwitch(std::string text)
{
    if (!text.empty() && (text[0] == '/' || text[0] == '-'))
        text.erase(0, 1);
    for (char &c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

/// One word of an ExecStart line: quoted, with the characters systemd gives
/// a meaning escaped.
std::string unitWord(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '%') {
            out += "%%";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

} // namespace

TServiceCommand TServiceCommand::Parse(const std::vector<std::string> &arguments)
{
    TServiceCommand command;
    for (const auto &argument : arguments) {
        const std::string word = upperSwitch(argument);
        if (argument == "--help" || argument == "-h")
            command.help = true;
        else if (word == "INSTALL")
            command.install = true;
        else if (word == "UNINSTALL")
            command.uninstall = true;
        else if (word == "SILENT")
            command.silent = true;
        else if (command.unknown.empty())
            command.unknown = argument.empty() ? "\"\"" : argument;
    }
    return command;
}

std::string TServiceCommand::Erro() const
{
    if (!unknown.empty())
        return "Argumento desconhecido: " + unknown;
    if (install && uninstall)
        return "INSTALL e UNINSTALL não podem ser pedidos juntos: escolha um deles";
    return {};
}

int RunAndWait(const std::vector<std::string> &argv)
{
    if (argv.empty())
        return -1;
    std::vector<std::string> copy(argv);
    std::vector<char *> pointers;
    for (auto &a : copy)
        pointers.push_back(a.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TServiceInstaller::TServiceInstaller(TServiceUnit unit, std::filesystem::path unitFolder, std::string systemctl,
                                     std::filesystem::path executable, std::filesystem::path homeFolder,
                                     TServiceAccount account)
    : m_unit(std::move(unit)), m_account(std::move(account)), m_unitFolder(std::move(unitFolder)),
      m_systemctl(std::move(systemctl)), m_executable(std::move(executable)), m_homeFolder(std::move(homeFolder))
{
    if (m_account.name.empty())
        m_account.name = m_unit.account;
}

std::string TServiceInstaller::UnitText() const
{
    // Everything but what the service writes is read-only to it; a path
    // missing at start is passed over ("-") rather than failing the start.
    std::string writable;
    for (std::string path : m_unit.written) {
        if (path.ends_with('/'))
            path.pop_back();
        writable += " " + unitWord("-" + (m_homeFolder / path).lexically_normal().string());
    }
    // A network daemon that reads files and talks TCP needs no device, no
    // kernel setting, no namespace and no capability: a port below 1024
    // keeps the one that binds it.
    const bool lowPort = m_port > 0 && m_port < 1024;
    const std::string capabilities = lowPort ? "CapabilityBoundingSet=CAP_NET_BIND_SERVICE\n"
                                               "AmbientCapabilities=CAP_NET_BIND_SERVICE\n"
                                             : "CapabilityBoundingSet=\n";
    return std::string("[Unit]\n") + "Description=" + m_unit.displayName + "\n" + "After=network.target\n\n" +
           "[Service]\n" + "Type=simple\n" + "User=" + m_account.name + "\n" + "ExecStart=" +
           unitWord(m_executable.string()) + " --home " + unitWord(m_homeFolder.string()) + "\n" +
           "KillSignal=SIGTERM\n" + "Restart=on-failure\n" + "UMask=0027\n" + "NoNewPrivileges=yes\n" +
           "PrivateTmp=yes\n" + "ProtectSystem=strict\n" + "ProtectHome=read-only\n" +
           (writable.empty() ? std::string() : "ReadWritePaths=" + writable.substr(1) + "\n") +
           "PrivateDevices=yes\n" + "ProtectKernelTunables=yes\n" + "ProtectKernelModules=yes\n" +
           "ProtectKernelLogs=yes\n" + "ProtectControlGroups=yes\n" + "ProtectClock=yes\n" +
           "ProtectHostname=yes\n" + "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX" +
           (m_unit.asksSocketOwners ? " AF_NETLINK" : "") + "\n" +
           "RestrictNamespaces=yes\n" + "LockPersonality=yes\n" + "MemoryDenyWriteExecute=yes\n" +
           "RestrictRealtime=yes\n" + "RestrictSUIDSGID=yes\n" + capabilities +
           "SystemCallFilter=@system-service\n" + "SystemCallArchitectures=native\n" + "\n" + "[Install]\n" +
           "WantedBy=multi-user.target\n";
}

bool TServiceInstaller::SettingsAreRoots(const TServiceUnit &unit, const std::filesystem::path &homeFolder,
                                         std::string &message)
{
    // Root runs the commands these files name and writes units where they
    // say: a file, or a folder above it, that another account may change
    // would let that account choose what root runs.
    if (::geteuid() != 0)
        return true;
    const auto unsafe = [](const std::filesystem::path &path, bool folder) -> std::string {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            return {};
        if (st.st_uid != 0)
            return (S_ISLNK(st.st_mode) ? "é um link do usuário " : "pertence ao usuário ") +
                   std::to_string(st.st_uid);
        // A link is changed through the folder it is in, checked as well.
        if (S_ISLNK(st.st_mode))
            return folder ? std::string() : "é um link simbólico";
        // A sticky folder owned by root (/tmp) lets nobody replace another
        // account's entries.
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !(folder && (st.st_mode & S_ISVTX) != 0))
            return "pode ser alterado por outros usuários";
        return {};
    };
    // The file, then every folder above it, as written and as the links
    // above it lead.
    const auto firstUnsafe = [&](const std::filesystem::path &file, std::filesystem::path &culprit) {
        std::string reason = unsafe(file, false);
        culprit = file;
        std::error_code ec;
        const std::filesystem::path real = std::filesystem::weakly_canonical(file.parent_path(), ec);
        for (const auto &start : {file.parent_path(), real}) {
            for (auto folder = start; reason.empty() && !folder.empty(); folder = folder.parent_path()) {
                reason = unsafe(folder, true);
                culprit = folder;
                if (folder == folder.root_path())
                    break;
            }
        }
        return reason;
    };
    bool ok = true;
    for (const auto &name : unit.settings) {
        const std::filesystem::path file = std::filesystem::absolute(homeFolder / name).lexically_normal();
        std::filesystem::path culprit;
        const std::string reason = firstUnsafe(file, culprit);
        if (reason.empty())
            continue;
        message += "Instalação recusada: " + culprit.string() + " " + reason +
                   ", e o instalador, como root, executaria os comandos de [Instalacao] de " + file.string() +
                   ". Deixe o arquivo e as pastas acima dele só com root (chown root:root; chmod go-w) e repita.\n";
        ok = false;
    }
    return ok;
}

bool TServiceInstaller::prepareAccount(std::string &message)
{
    if (::geteuid() != 0) {
        message += "Sem privilégios de root: a conta " + m_account.name +
                   " e a posse das pastas do serviço não foram preparadas\n";
        return true;
    }
    if (!::getpwnam(m_account.name.c_str())) {
        const std::vector<std::string> argv{m_account.useradd, "--system", "--user-group", "--home-dir",
                                            m_homeFolder.string(), "--no-create-home", "--shell",
                                            "/usr/sbin/nologin", m_account.name};
        const int code = RunAndWait(argv);
        if (code != 0) {
            message += "Não foi possível criar a conta " + m_account.name + " (\"" + m_account.useradd + "\" " +
                       (code < 0 ? std::string("não executou") : "terminou com o código " + std::to_string(code)) +
                       ")\n";
            return false;
        }
    }
    const passwd *account = ::getpwnam(m_account.name.c_str());
    if (!account) {
        message += "A conta " + m_account.name + " não existe depois de criada\n";
        return false;
    }
    const uid_t uid = account->pw_uid;
    const gid_t gid = account->pw_gid;
    bool ok = true;
    // The account may already own these (an earlier install) and have put
    // anything there: links, trees too deep for a path, names with line
    // breaks. Everything goes by descriptors opened from the home folder
    // (root's), without following a link.
    std::error_code ec;
    std::filesystem::create_directories(m_homeFolder, ec);
    const int home = ::open(m_homeFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (home < 0) {
        message += "Não foi possível abrir " + shown(m_homeFolder) + ": " + std::strerror(errno) + "\n";
        return false;
    }
    struct Written {
        std::string name;
        bool folder;
        int fd;
    };
    std::vector<Written> entries;
    for (std::string written : m_unit.written) {
        const bool folder = written.ends_with('/');
        if (folder) {
            written.pop_back();
            // The service's folders, closed to other accounts whatever the umask.
            if (::mkdirat(home, written.c_str(), 0750) == 0)
                ::fchmodat(home, written.c_str(), 0750, 0);
        }
        const int fd =
            ::openat(home, written.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
        if (fd < 0) {
            if (errno != ENOENT) {
                message += "Não foi possível passar " + shown(m_homeFolder / written) + " à conta " + m_account.name +
                           ": " + std::strerror(errno) + "\n";
                ok = false;
            }
            continue;
        }
        entries.push_back({written, folder, fd});
    }
    ::close(home);
    struct CloseAll {
        std::vector<Written> &entries;
        ~CloseAll()
        {
            for (const Written &w : entries)
                ::close(w.fd);
        }
    } closeAll{entries};

    // What the service wrote under its former account (installed again
    // under another one) goes to the new one with what root left: the
    // account the unit being replaced names, and one made for this folder
    // (its home is the folder). Nobody else's entries are touched.
    Handover handover{uid, gid, {0}};
    if (const std::string former = unitAccount(UnitPath()); !former.empty())
        if (const passwd *p = ::getpwnam(former.c_str()); p && p->pw_uid != 0)
            handover.from.insert(p->pw_uid);
    const std::filesystem::path ownFolder = std::filesystem::weakly_canonical(m_homeFolder, ec);
    for (const Written &w : entries) {
        struct stat st {};
        if (::fstat(w.fd, &st) != 0 || st.st_uid == 0 || st.st_uid == uid || handover.from.contains(st.st_uid))
            continue;
        std::error_code other;
        if (const passwd *p = ::getpwuid(st.st_uid);
            p && p->pw_dir && std::filesystem::weakly_canonical(p->pw_dir, other) == ownFolder && !other)
            handover.from.insert(st.st_uid);
    }
    // Nothing changes while an entry would stay another account's: the
    // service could not keep its notes there.
    handover.dry = true;
    std::vector<std::string> blocked;
    for (const Written &w : entries) {
        struct stat st {};
        if (::fstat(w.fd, &st) != 0)
            continue;
        const std::size_t before = handover.kept.size();
        if (st.st_uid != uid && !handover.from.contains(st.st_uid))
            handover.kept.insert(shown(m_homeFolder / w.name));
        if (S_ISDIR(st.st_mode))
            giveLeftovers(w.fd, m_homeFolder / w.name, handover, 1);
        if (handover.kept.size() != before)
            blocked.push_back((m_homeFolder / w.name).string());
    }
    if (!blocked.empty()) {
        std::string folders;
        int count = 0;
        for (const std::string &f : handover.kept)
            if (++count <= 5)
                folders += (folders.empty() ? "" : ", ") + f;
        if (count > 5)
            folders += " e mais " + std::to_string(count - 5) + " pasta(s)";
        std::string command = "chown -R " + m_account.name + ":";
        for (const std::string &b : blocked)
            command += " " + shown(b);
        message += "Instalação recusada: a conta " + m_account.name + " não poderia gravar em " + folders +
                   ", onde há arquivos ou pastas de outra conta (nem root, nem a conta anterior do serviço), e o "
                   "serviço não guardaria suas notas. Passe-os à conta " + m_account.name + " (" + command +
                   ") e repita \"" + m_executable.filename().string() + " INSTALL\".\n";
        return false;
    }
    handover.dry = false;
    for (const Written &w : entries) {
        struct stat st {};
        if (::fstat(w.fd, &st) == 0 && (st.st_uid != uid || st.st_gid != gid) && ::fchown(w.fd, uid, gid) != 0) {
            message += "Não foi possível passar " + shown(m_homeFolder / w.name) + " à conta " + m_account.name +
                       ": " + std::strerror(errno) + "\n";
            ok = false;
        }
        // A folder made before under a looser umask is closed to others too.
        if (w.folder && ::fstat(w.fd, &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & (S_IRWXO | S_IWGRP)) != 0)
            ::fchmod(w.fd, st.st_mode & 02750);
        // What root or the former account left there goes along.
        if (w.folder && ::fstat(w.fd, &st) == 0 && S_ISDIR(st.st_mode) &&
            giveLeftovers(w.fd, m_homeFolder / w.name, handover, 1) > 0) {
            message += "Não foi possível passar tudo o que há em " + shown(m_homeFolder / w.name) + " à conta " +
                       m_account.name + "\n";
            ok = false;
        }
    }
    // The settings stay root's; the service reads them through its group.
    for (const auto &name : m_unit.settings) {
        const std::filesystem::path path = m_homeFolder / name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (::chown(path.c_str(), 0, gid) != 0 || ::chmod(path.c_str(), 0640) != 0) {
            message += "Não foi possível deixar " + path.string() + " com root e o grupo de " + m_account.name +
                       ": " + std::strerror(errno) + "\n";
            ok = false;
        }
    }
    return ok;
}

std::string TServiceInstaller::leftBehind() const
{
    std::string folders;
    for (std::string path : m_unit.written) {
        if (path.ends_with('/'))
            path.pop_back();
        folders += (folders.empty() ? "" : ", ") + path;
    }
    return "Ficam a conta de sistema " + m_account.name + " (userdel " + m_account.name + " a remove) e, em " +
           m_homeFolder.string() + ", " + folders + " com ela como dona (chown -R root:root para devolvê-los)\n";
}

bool TServiceInstaller::systemctl(const std::vector<std::string> &arguments, std::string &message)
{
    std::vector<std::string> argv{m_systemctl};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const int code = RunAndWait(argv);
    if (code == 0)
        return true;
    std::string line;
    for (const auto &a : arguments)
        line += " " + a;
    if (code < 0)
        message += "Não foi possível executar \"" + m_systemctl + "\"\n";
    else
        message += "\"" + m_systemctl + line + "\" terminou com o código " + std::to_string(code) + "\n";
    return false;
}

bool TServiceInstaller::Install(std::string &message)
{
    if (!SettingsAreRoots(m_unit, m_homeFolder, message) || !prepareAccount(message))
        return false;
    std::error_code ec;
    std::filesystem::create_directories(m_unitFolder, ec);
    {
        std::ofstream out(UnitPath(), std::ios::binary | std::ios::trunc);
        out << UnitText();
        if (!out.flush()) {
            message += "Não foi possível gravar " + UnitPath().string() + "\n";
            return false;
        }
    }
    if (!systemctl({"daemon-reload"}, message) || !systemctl({"enable", m_unit.name}, message))
        return false;
    // An install that enables is expected to leave the service running; a
    // reinstall takes the new program and settings.
    if (!systemctl({"restart", m_unit.name}, message)) {
        message += "Serviço " + m_unit.displayName + " instalado e habilitado, mas não iniciou: veja journalctl -u " +
                   m_unit.name + " e o log em " + (m_homeFolder / "Log").string() + "\n";
        return false;
    }
    message += "Serviço " + m_unit.displayName + " instalado e iniciado com sucesso (" + m_unit.name +
               ", conta " + m_account.name + "). Estado: systemctl status " + m_unit.name + "; log em " +
               (m_homeFolder / "Log").string() + "\n";
    return true;
}

bool TServiceInstaller::Uninstall(std::string &message)
{
    if (!SettingsAreRoots(m_unit, m_homeFolder, message))
        return false;
    bool ok = systemctl({"disable", "--now", m_unit.name}, message);
    std::error_code ec;
    std::filesystem::remove(UnitPath(), ec);
    if (ec) {
        message += "Não foi possível remover " + UnitPath().string() + "\n";
        ok = false;
    }
    ok = systemctl({"daemon-reload"}, message) && ok;
    if (ok)
        message += "Serviço " + m_unit.displayName + " parado e removido com sucesso. " + leftBehind();
    return ok;
}

int RunServiceCommand(const TServiceCommand &command, TServiceInstaller &installer)
{
    std::string message;
    const bool ok = command.install ? installer.Install(message) : installer.Uninstall(message);
    if (!command.silent)
        (ok ? std::cout : std::cerr) << message;
    // Root reports to the terminal alone: the log folder is the service
    // account's, and root writes no file in a folder another account can
    // write (the log itself would refuse it).
    if (!ok && ::geteuid() != 0)
        WriteLog(message);
    return ok ? 0 : 1;
}

} // namespace zel
