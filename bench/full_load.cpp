// A full load of N products (100 000 by default) applied by the sync agent
// (read into the load record, then one transaction of prepared UPDATE OR
// INSERTs) against isql-fb inserting the same rows into another fresh
// checkout database, committed in blocks of 200 rows, in the same run. Prints both
// times and their ratio (the goal is at most 1.5).
//
//   bench-full-load [--products N]

#include "bench/bench_table.h"
#include "common/db/checkout_schema.h"
#include "common/db/firebird_root.h"
#include "common/json/basic_json.h"
#include "sync_agent/aplica_carga.h"
#include "testing/temp_dir.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

using namespace zel;
using Relogio = std::chrono::steady_clock;

namespace {

struct Produto {
    std::string codigo, descricao, ncm, barras;
    double preco;
};

Produto produto(int i)
{
    char preco[32];
    std::snprintf(preco, sizeof preco, "%d.%02d", 1 + i % 500, i % 100);
    return {"P" + std::to_string(100000 + i), "Produto de teste numero " + std::to_string(i),
            std::to_string(22030000 + i % 97), std::to_string(7891000000000LL + i), std::atof(preco)};
}

std::string respostaJson(int n)
{
    std::string text = R"({"dados":[{"Produtos":[)";
    for (int i = 0; i < n; ++i) {
        const Produto p = produto(i);
        char row[512];
        std::snprintf(row, sizeof row,
                      R"(%s{"CODIGO":"%s","DESCRICAO":"%s","PRECO":%.2f,"PRECOPRAZO":%.2f,"NCM":"%s",)"
                      R"("UNIDADE":"UN","CODIGOBARRAS":"%s","ATIVO":"T","CFOP":"5102","CSTICMS":"00"})",
                      i ? "," : "", p.codigo.c_str(), p.descricao.c_str(), p.preco, p.preco * 1.05, p.ncm.c_str(),
                      p.barras.c_str());
        text += row;
    }
    return text + "]}]}";
}

std::string script(const std::string &database, int n)
{
    std::string text = "CONNECT '" + database + "';\nSET AUTODDL OFF;\n";
    for (int start = 0; start < n; start += 200) {
        for (int i = start; i < n && i < start + 200; ++i) {
            const Produto p = produto(i);
            char row[512];
            std::snprintf(row, sizeof row,
                          "INSERT INTO PRODUTO (CODIGO, DESCRICAO, PRECO, PRECOPRAZO, NCM, UNIDADE, "
                          "CODIGOBARRAS, ATIVO, CFOP, CSTICMS) VALUES ('%s', '%s', %.2f, %.2f, '%s', 'UN', '%s', "
                          "'T', '5102', '00');\n",
                          p.codigo.c_str(), p.descricao.c_str(), p.preco, p.preco * 1.05, p.ncm.c_str(),
                          p.barras.c_str());
            text += row;
        }
        text += "COMMIT;\n";
    }
    return text;
}

double segundos(Relogio::time_point desde)
{
    return std::chrono::duration<double>(Relogio::now() - desde).count();
}

} // namespace

int main(int argc, char **argv)
{
    int n = 100000;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--products")
            n = std::atoi(argv[i + 1]);
    if (n <= 0) {
        std::cerr << "uso: bench-full-load [--products N]\n";
        return 2;
    }
    try {
        testing::TempDir dir{"bench-full-load"};
        const auto agente = dir.path() / "agente.fdb";
        const auto referencia = dir.path() / "referencia.fdb";
        db::createCheckoutDatabase(agente).close();
        db::createCheckoutDatabase(referencia).close();

        const std::string texto = respostaJson(n);
        const std::string sql = script(referencia.string(), n);
        std::ofstream(dir.path() / "carga.sql") << sql;

        // The agent: read the answer and apply it as a full load.
        auto t0 = Relogio::now();
        {
            auto carga = lumaro::TSetClasses::Ler(texto);
            if (!carga)
                throw std::runtime_error("a carga não pôde ser lida");
            db::ConnectionParams params;
            params.database = agente.string();
            db::Connection conexao = db::Connection::open(params);
            lumaro::TOpcoesCarga opcoes;
            opcoes.cargaCompleta = true;
            lumaro::AplicaCarga(conexao, *carga, opcoes);
        }
        const double tempoAgente = segundos(t0);

        // The reference: isql-fb on the embedded engine of the same root.
        const auto root = db::prepareFirebirdRoot();
        t0 = Relogio::now();
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("FIREBIRD", root.c_str(), 1);
            setenv("ISC_USER", "SYSDBA", 1);
            const std::string input = (dir.path() / "carga.sql").string();
            execlp("isql-fb", "isql-fb", "-q", "-i", input.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        const double tempoReferencia = segundos(t0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error("isql-fb falhou");

        std::printf("produtos: %d\n", n);
        std::printf("agente (leitura + carga completa): %.2f s\n", tempoAgente);
        std::printf("isql-fb (blocos de 200 linhas):    %.2f s\n", tempoReferencia);
        std::printf("razão agente / isql-fb: %.2f (meta: <= 1.5)\n", tempoAgente / tempoReferencia);
        zel::bench::tableRow("full load of " + std::to_string(n) + " products by the agent",
                        zel::bench::formatted("%.2f s", tempoAgente),
                        zel::bench::formatted("isql-fb, 200-row blocks %.2f s", tempoReferencia),
                        tempoAgente / tempoReferencia, "<= 1.5", tempoAgente / tempoReferencia <= 1.5);
    } catch (const std::exception &e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
