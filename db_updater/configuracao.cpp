/*
 * Reads the updater's settings line by line into a TConfiguracao, whose defaults stand until a
 * recognised key replaces them. Section and key names must match exactly, case included, and a key
 * given twice keeps its last accepted value.
 */
#include "db_updater/configuracao.h"

#include "db_updater/ddl_texto.h"

#include <fstream>

namespace zel::db_updater {

TConfiguracao LerConfiguracao(const std::filesystem::path &home)
{
    TConfiguracao cfg;
    cfg.pastaPrograma = home;
    // A missing file makes the first getline fail, so the loop is skipped and the defaults are
    // returned.
    std::ifstream arquivo(home / ArquivoConfiguracao);
    std::string linha, secao;
    while (std::getline(arquivo, linha)) {
        linha = Apara(linha);
        if (linha.empty() || linha[0] == ';' || linha[0] == '#')
            continue;
        if (linha.front() == '[' && linha.back() == ']') {
            secao = Apara(linha.substr(1, linha.size() - 2));
            continue;
        }
        // Only the first '=' separates, so a value may contain others.
        const auto igual = linha.find('=');
        if (igual == std::string::npos)
            continue;
        const std::string chave = Apara(linha.substr(0, igual));
        const std::string valor = Apara(linha.substr(igual + 1));
        // An empty value is ignored for the other keys, but Senha may be set to blank.
        if (secao == "Banco" && chave == "PastaDados" && !valor.empty())
            cfg.pastaDados = valor;
        else if (secao == "Banco" && chave == "Usuario" && !valor.empty())
            cfg.usuario = valor;
        else if (secao == "Banco" && chave == "Senha")
            cfg.senha = valor;
        else if (secao == "Backup" && chave == "Gbak" && !valor.empty())
            cfg.gbak = valor;
    }
    return cfg;
}

} // namespace zel::db_updater
