/*
 * Makes a restorable copy of a database by running gbak twice: once to dump it to a temporary
 * ".fbk", once to rebuild that dump as a temporary ".novo". Only a rebuilt database is renamed to
 * the final name, which was picked beforehand so that it matches no existing file or key. The key
 * file is copied last, under the name derived from the finished backup. Failures are returned in
 * the result, with the tool's output shortened to fit the message.
 */
#include "db_updater/backup.h"

#include "db_updater/processo.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::db_updater {

namespace fs = std::filesystem;

namespace {

std::string resumo(const std::string &saida)
{
    // The limit counts bytes, so 2500 bytes of output become the first 2000 plus "...".
    constexpr std::size_t limite = 2000;
    return saida.size() > limite ? saida.substr(0, limite) + "..." : saida;
}

// The key never exists readable by others, not even for a moment.
bool copiaPrivada(const fs::path &origem, const fs::path &destino)
{
    const int de = ::open(origem.c_str(), O_RDONLY | O_CLOEXEC);
    if (de < 0)
        return false;
    const int para = ::open(destino.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    // The mode given to open applies only when the file is created; fchmod also narrows one that
    // already existed.
    bool ok = para >= 0 && ::fchmod(para, 0600) == 0;
    char buffer[4096];
    ssize_t n = 0;
    while (ok && (n = ::read(de, buffer, sizeof buffer)) > 0)
        ok = ::write(para, buffer, static_cast<std::size_t>(n)) == n;
    // read gives 0 at the end of the file and -1 on error, so only a copy that reached the end
    // counts.
    ok = ok && n == 0;
    ::close(de);
    // close stands before `ok` so that the descriptor is released even after a failure, and its
    // own error still fails the copy.
    if (para >= 0)
        ok = ::close(para) == 0 && ok;
    return ok;
}

} // namespace

fs::path ArquivoChave(const fs::path &banco)
{
    fs::path chave = banco;
    chave += ".key";
    return chave;
}

fs::path NomeBackup(const fs::path &pasta, const fs::path &banco, std::time_t quando)
{
    std::tm dia{};
    ::localtime_r(&quando, &dia);
    char carimbo[32];
    std::strftime(carimbo, sizeof carimbo, "%Y-%m-%d_%H-%M-%S", &dia);
    const std::string base = banco.stem().string() + "_" + carimbo;
    std::error_code ec;
    for (int n = 1;; ++n) {
        const fs::path nome = pasta / (base + (n == 1 ? "" : "_" + std::to_string(n)) + banco.extension().string());
        // symlink_status doesn't follow links, so even a dangling link makes a name count as taken
        // and moves on to "_2".
        if (!fs::exists(fs::symlink_status(nome, ec)) && !fs::exists(fs::symlink_status(ArquivoChave(nome), ec)))
            return nome;
    }
}

TResultadoBackup FazerBackup(const fs::path &FileName, const TConfiguracao &cfg, IPerguntas &perguntas)
{
    TResultadoBackup r;
    std::error_code ec;
    if (!fs::is_regular_file(FileName, ec)) {
        perguntas.Informa("Arquivo " + FileName.string() + " não Encontrado !!!");
        r.resultado = EResultadoBackup::SemArquivo;
        return r;
    }
    const fs::path pasta = FileName.parent_path() / "Backup";
    fs::create_directories(pasta, ec);
    if (ec) {
        r.mensagem = "não foi possível criar a pasta " + pasta.string() + ": " + ec.message();
        return r;
    }
    // Each run keeps its own copy: a second run the same day must not lose
    // the one taken before the first update.
    r.arquivo = NomeBackup(pasta, FileName, std::time(nullptr));

    fs::path copia = r.arquivo;
    copia += ".fbk";
    fs::path novo = r.arquivo;
    novo += ".novo";
    // gbak -c refuses to create over an existing database, so leftovers go first.
    fs::remove(copia, ec);
    fs::remove(novo, ec);
    // Handed over apart from the arguments, which keeps the password off gbak's command line.
    const std::vector<std::pair<std::string, std::string>> credenciais{{"ISC_USER", cfg.usuario},
                                                                        {"ISC_PASSWORD", cfg.senha}};
    auto falha = [&](const std::string &mensagem) {
        fs::remove(copia, ec);
        fs::remove(novo, ec);
        r.resultado = EResultadoBackup::Falhou;
        r.mensagem = mensagem;
        return r;
    };
    auto saida = ExecutarPrograma({cfg.gbak, "-b", "-g", FileName.string(), copia.string()}, credenciais);
    if (saida.codigo != 0)
        return falha("gbak não copiou " + FileName.string() + ": " + resumo(saida.saida));
    saida = ExecutarPrograma({cfg.gbak, "-c", copia.string(), novo.string()}, credenciais);
    if (saida.codigo != 0)
        return falha("gbak não restaurou a cópia em " + novo.string() + ": " + resumo(saida.saida));
    // Both names are in the same folder, so this is a plain rename, not a second copy.
    fs::rename(novo, r.arquivo, ec);
    if (ec)
        return falha("não foi possível gravar " + r.arquivo.string() + ": " + ec.message());
    fs::remove(copia, ec);

    const fs::path chave = ArquivoChave(FileName);
    if (fs::exists(chave, ec)) {
        if (!copiaPrivada(chave, ArquivoChave(r.arquivo))) {
            r.resultado = EResultadoBackup::Falhou;
            r.mensagem = "não foi possível copiar " + chave.string() + ": " + std::strerror(errno);
            return r;
        }
    }
    r.resultado = EResultadoBackup::Feito;
    return r;
}

} // namespace zel::db_updater
