// rivoldt: the database updater.
//
//   rivoldt [--home DIR]                 the wizard
//   rivoldt [--home DIR] --source FILE --target FILE [--backup] --yes
//                                        one run without a window
//   rivoldt [--home DIR] [--target FILE] --backup
//                                        only the dated copy, no update
//
// Settings in DIR/Rivoldt.ini (the data folder holding $ZELOFF.FDB and
// ZELOFF.FDB, the administrator login); the run's log is saved as
// DIR/Atualiza_Dia<dd-mm-yyyy>.txt. Exit codes without a window say what
// happened to the database: 0 updated and the version recorded (a log that
// could not be saved is only a warning), 1 failed statements (the version
// was not recorded), 2 bad arguments or a run ended by an exception. The
// copy alone: 0 taken, 1 not taken.

#include "common/app/home.h"
#include "common/db/firebird_root.h"
#include "db_updater/atualizador.h"
#include "db_updater/backup.h"
#include "db_updater/configuracao.h"
#include "db_updater/correcoes_versao.h"
#include "db_updater/forms/frm_principal.h"

#include <QApplication>

#include <cstring>
#include <iostream>
#include <optional>

namespace {

using namespace zel::db_updater;

int uso(const std::string &erro)
{
    std::cerr << "rivoldt: " << erro << "\n"
              << "uso: rivoldt [--home DIR]\n"
                 "     rivoldt [--home DIR] --source ARQUIVO --target ARQUIVO [--backup] --yes\n"
                 "     rivoldt [--home DIR] [--target ARQUIVO] --backup   (só a cópia, sem atualizar)\n";
    return 2;
}

// "--yes" answers every question of the run with Yes.
class TRespostasLinhaComando : public IPerguntas {
public:
    bool Pergunta(const std::string &Texto) override
    {
        std::cout << Texto << " Sim\n";
        return true;
    }
    void Informa(const std::string &Texto) override { std::cout << Texto << "\n"; }
};

int somenteBackup(const std::filesystem::path &banco, const TConfiguracao &cfg)
{
    TRespostasLinhaComando respostas;
    const TResultadoBackup b = FazerBackup(banco, cfg, respostas);
    switch (b.resultado) {
    case EResultadoBackup::Feito: {
        const std::filesystem::path chave = ArquivoChave(b.arquivo);
        std::cout << "Backup gravado em " << b.arquivo.string()
                  << (std::filesystem::exists(chave) ? " (chave: " + chave.string() + ")" : "") << "\n";
        return 0;
    }
    case EResultadoBackup::SemArquivo:
        std::cout << "Backup não feito: arquivo " << banco.string() << " não encontrado\n";
        return 1;
    case EResultadoBackup::Falhou: break;
    }
    std::cout << "Backup não feito: " << b.mensagem << "\n";
    return 1;
}

int semJanela(int argc, char **argv)
{
    std::optional<std::filesystem::path> origem, destino;
    bool backup = false, sim = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--source" || a == "--target") && i + 1 < argc)
            (a == "--source" ? origem : destino) = std::filesystem::path{argv[++i]};
        else if (a == "--backup")
            backup = true;
        else if (a == "--yes")
            sim = true;
        else
            return uso("opção desconhecida ou incompleta: " + a);
    }
    const TConfiguracao cfg = LerConfiguracao(zel::homeFolder());
    // The copy alone changes nothing, so it asks for no --yes: the engine
    // takes it through the lock folder the checkout and the agent share, so
    // the checkout may stay open.
    if (backup && !sim && !origem)
        return somenteBackup(destino.value_or(cfg.ArquivoDestino()), cfg);
    if (!sim)
        return uso("sem janela, a atualização pede --yes");
    TRespostasLinhaComando respostas;
    TEventosAtualizacao eventos;
    eventos.log = [](const std::string &linha) { std::cout << linha << "\n" << std::flush; };
    TAtualizador atualizador(cfg, respostas, eventos);
    const TResultadoAtualizacao r =
        atualizador.Executar(origem.value_or(cfg.ArquivoOrigem()), destino.value_or(cfg.ArquivoDestino()), backup);
    if (!r.arquivoLog.empty())
        std::cout << "Log gravado em " << r.arquivoLog.string() << "\n";
    else if (!r.avisoLog.empty())
        std::cerr << "Aviso: " << r.avisoLog << " (o log acima é o da execução)\n";
    std::cout << "Comandos DDL: " << r.comandosDDL << ", erros: " << r.erros << "\n";
    if (r.excecao) {
        std::cout << "Atualização interrompida: " << r.mensagem << "\n";
        return 2;
    }
    if (r.erros > 0) {
        std::cout << "A versão " << VersaoPrograma << " não foi gravada.\n";
        return 1;
    }
    std::cout << "Atualização Finalizada !!!\n";
    return 0;
}

// Root may not write the cashier's folders: the settings' data folder and
// the folder of the database --target names, where the run writes as much
// (the backup beside it, the engine's files).
std::string recusaDeRoot(int argc, char **argv)
{
    if (std::string recusa = zel::RootOnAnotherAccountsFolder(LerConfiguracao(zel::homeFolder()).pastaDados);
        !recusa.empty())
        return recusa;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--target") == 0) {
            // Through links too: the folder the file really lies in.
            std::filesystem::path destino{argv[i + 1]};
            std::error_code ec;
            if (auto real = std::filesystem::weakly_canonical(std::filesystem::absolute(destino), ec); !ec)
                destino = real;
            if (std::string recusa = zel::RootOnAnotherAccountsFolder(destino.parent_path()); !recusa.empty())
                return recusa;
        }
    return {};
}

} // namespace

int main(int argc, char **argv)
{
    zel::takeHomeOption(argc, argv);
    // Its own folder is root's on an installed store; the databases' folder
    // is the cashier's, and must not get root's files (the backups, the
    // engine's locks).
    if (const std::string recusa = recusaDeRoot(argc, argv); !recusa.empty()) {
        std::cerr << "rivoldt: " << recusa << "\n";
        return 2;
    }
    try {
        // Before any thread: it sets the engine's environment, which gbak
        // inherits too. The lock folder is the databases' folder's, the one
        // the checkout and the agent use on the same database.
        zel::db::prepareFirebirdRoot(LerConfiguracao(zel::homeFolder()).pastaDados);
    } catch (const std::exception &e) {
        std::cerr << "rivoldt: " << e.what() << "\n";
        return 2;
    }
    if (argc > 1)
        return semJanela(argc, argv);

    QApplication app(argc, argv);
    TAtualizadorDialogos dialogos;
    TfrmPrincipal janela(LerConfiguracao(zel::homeFolder()), dialogos);
    janela.show();
    return app.exec();
}
