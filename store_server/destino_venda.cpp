#include "store_server/destino_venda.h"

#include "common/log/log.h"
#include "common/util/write_all.h"
#include "store_server/donos_pdv.h"

#include <sstream>
#include <stdexcept>

namespace zel::halvex {

namespace fs = std::filesystem;

TDestinoVenda DestinoDaVenda(bool daCopia, const TVendaNaRetaguarda &ja)
{
    using TId = TVendaNaRetaguarda::TId;
    if (ja.id == TId::EstaVenda)
        return TDestinoVenda::JaGravada;
    if (daCopia) {
        // Its number is another sale's: two notes were issued under it, and
        // the holder's is the point of sale's. Moving the copy's sale to a
        // new id would meet the same number again at every upload.
        if (ja.numeroDeOutra)
            return TDestinoVenda::RecusadaDaCopia;
        return ja.id == TId::OutraVenda ? TDestinoVenda::NovoId : TDestinoVenda::Grava;
    }
    if (ja.id == TId::OutraVenda)
        return TDestinoVenda::NovoId;
    // A copy's sale stored first gives way to nothing and takes nothing
    // from the holder: the holder's is stored beside it.
    if (ja.numeroDeOutra && !ja.numeroDeCopia)
        return TDestinoVenda::RecusadaNumero;
    return TDestinoVenda::Grava;
}

std::string TextoRecusaDaCopia(const std::string &pdv, const std::string &numero, const std::string &serie, int id,
                               const std::string &chave, const std::string &outra)
{
    return "Venda " + PeerText(numero) + " (série " + PeerText(serie) + ", ID " + std::to_string(id) +
           " do caixa) de uma cópia do ponto de venda " + PeerText(pdv) + " recusada: o número " + PeerText(numero) +
           " da série já é de " + outra +
           "; nada dela foi gravado e ela não é enviada de novo. Ela fica no banco da cópia (MOVIMENTO.INTEGRADO = "
           "'R'), com a sua nota" +
           (chave.empty() ? std::string() : " (chave " + PeerText(chave) + ")") +
           ". Suporte Técnico: a nota dessa venda tem o número de outra e não vale; cancele-a ou inutilize o "
           "número no caixa da cópia se ela não foi autorizada, emita uma nota nova para a venda e lance a venda na "
           "retaguarda à mão.";
}

void TVendasDeCopias::Anota(const TVenda &venda) const
{
    const fs::path arquivo = m_home / TDonosPdv::kPasta / kArquivo;
    std::string linha = venda.banco + "\t" + std::to_string(venda.idMov) + "\t" + venda.pdv + "\t" + venda.serie +
                        "\t" + venda.numero + "\t" + std::to_string(venda.id) + "\t" + venda.chave + "\n";
    // A peer's text never breaks a line into two.
    for (std::size_t i = 0; i + 1 < linha.size(); ++i)
        if (linha[i] == '\n' || linha[i] == '\r' || linha[i] == '\0')
            linha[i] = ' ';
    std::error_code ec;
    fs::create_directory(arquivo.parent_path(), ec);
    if (!AppendNoFollow(arquivo, linha, 0640))
        throw std::runtime_error("não foi possível anotar a venda da cópia em " + arquivo.string());
}

bool TVendasDeCopias::DeCopia(const std::string &banco, int idMov) const
{
    const fs::path arquivo = m_home / TDonosPdv::kPasta / kArquivo;
    try {
        const auto texto = ReadPlainFile(arquivo, 64 << 20);
        if (!texto)
            return false;
        const std::string procura = banco + "\t" + std::to_string(idMov) + "\t";
        std::istringstream in(*texto);
        for (std::string linha; std::getline(in, linha);)
            if (linha.starts_with(procura))
                return true;
    } catch (const std::exception &e) {
        WriteLog(std::string("Vendas de cópias dos pontos de venda não lidas: ") + e.what());
    }
    return false;
}

} // namespace zel::halvex
