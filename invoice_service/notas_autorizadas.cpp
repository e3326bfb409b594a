#include "invoice_service/notas_autorizadas.h"

#include "common/json/basic_json.h"
#include "common/util/base64.h"
#include "common/util/text.h"
#include "common/util/write_all.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zel::cobrel {

namespace {

constexpr const char *kResposta = ".json";
constexpr const char *kPendente = ".pendente.json";
/// The series' index: the highest number kept for it.
constexpr const char *kIndice = ".ultimo";
/// Marks the records whose digest holds the moment the sale was opened;
/// the previous release wrote none.
constexpr const char *kVersaoResumo = "2";

/// The integer a series or number text holds, without leading zeros; empty
/// when it holds anything but digits (blanks around them aside).
std::string inteiro(const std::string &texto)
{
    const std::string t = Trim(texto);
    if (t.empty() || t.size() > 18 || t.find_first_not_of("0123456789") != std::string::npos)
        return {};
    return std::to_string(std::stoll(t));
}

void falha(const std::string &o_que, const std::filesystem::path &arquivo)
{
    throw std::runtime_error("Não foi possível " + o_que + " " + arquivo.string() + ": " + std::strerror(errno));
}

std::string sha256Hex(const std::string &texto)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int tamanho = 0;
    if (EVP_Digest(texto.data(), texto.size(), digest, &tamanho, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("Não foi possível calcular o resumo da venda");
    std::string hex;
    char par[3];
    for (unsigned int i = 0; i < tamanho; ++i) {
        std::snprintf(par, sizeof par, "%02x", digest[i]);
        hex += par;
    }
    return hex;
}

std::string texto(const json::TBasicJson &tree, const char *chave)
{
    const json::TBasicJson *v = tree.Find(chave);
    return v ? v->AsString() : std::string();
}

int inteiroDe(const std::string &t)
{
    const std::string n = inteiro(t);
    return n.empty() || n.size() > 9 ? 0 : std::stoi(n);
}

void escreveIdentidade(json::TBasicJson &tree, const TIdentidadeVenda &venda)
{
    tree["MovimentoId"].SetAsString(std::to_string(venda.movimentoId));
    tree["Venda"].SetAsString(venda.resumo);
    tree["VersaoResumo"].SetAsString(kVersaoResumo);
}

TIdentidadeVenda leIdentidade(const json::TBasicJson &tree)
{
    TIdentidadeVenda venda{inteiroDe(texto(tree, "MovimentoId")), texto(tree, "Venda")};
    venda.formaAnterior = texto(tree, "VersaoResumo") != kVersaoResumo;
    return venda;
}

/// The number of a key or file name after the series' "<prefix>-"; -1
/// when the rest is not a number followed by one of the notes' endings.
std::int64_t numeroDoArquivo(const std::string &nome, const std::string &serie)
{
    if (nome.size() <= serie.size() + 1 || nome.compare(0, serie.size(), serie) != 0 || nome[serie.size()] != '-')
        return -1;
    std::string resto = nome.substr(serie.size() + 1);
    for (const std::string_view fim : {std::string_view(kPendente), std::string_view(kResposta)})
        if (resto.size() > fim.size() && resto.compare(resto.size() - fim.size(), fim.size(), fim) == 0) {
            resto.resize(resto.size() - fim.size());
            break;
        }
    const std::string n = inteiro(resto);
    return n.empty() || n != resto ? -1 : std::stoll(n);
}

} // namespace

bool TIdentidadeVenda::Mesma(const TIdentidadeVenda &outra) const
{
    // A reply kept without a digest cannot say which sale it answered: ids
    // and numbers repeat after a restored backup, and anyone can send them.
    if (movimentoId != outra.movimentoId || resumo.empty() || outra.resumo.empty())
        return false;
    // A record of the previous release is this sale when its digest is the
    // sale's made as that release made it: a note it issued during an
    // update is handed back, never issued twice.
    return resumo == outra.resumo || (formaAnterior && !outra.resumoSemAbertura.empty() && resumo == outra.resumoSemAbertura)
           || (outra.formaAnterior && !resumoSemAbertura.empty() && outra.resumo == resumoSemAbertura);
}

TNotasAutorizadas::TNotasAutorizadas(std::filesystem::path pasta) : m_pasta(std::move(pasta)) {}

std::string TNotasAutorizadas::Chave(const sale::TNota &nota)
{
    const std::string cnpj = OnlyDigits(nota.FilialCnpj);
    const std::string serie = inteiro(nota.Serie);
    const std::string numero = inteiro(nota.Numero);
    if (cnpj.empty() || serie.empty() || numero.empty())
        return {};
    return cnpj + "-" + std::to_string(nota.FilialAmbienteNFe) + "-" + serie + "-" + numero;
}

std::string TNotasAutorizadas::Serie(const sale::TNota &nota)
{
    const std::string chave = Chave(nota);
    return chave.empty() ? chave : chave.substr(0, chave.rfind('-'));
}

TIdentidadeVenda TNotasAutorizadas::Identidade(const sale::TNota &nota)
{
    // What makes the sale this sale: its id, date, number, the moment it
    // was opened, customer, values, items and payments. The moment tells
    // apart two sales that a database restored from one backup gives the
    // same id and number. The branch's data, the certificate, the
    // operator's name and the approximate taxes are left out: they may
    // change between two sendings of the same sale (a renewed certificate,
    // a price table loaded meanwhile, another operator finishing a resumed
    // sale) without making it another sale.
    std::string t;
    const auto campo = [&t](const std::string &v) {
        t += std::to_string(v.size());
        t += ':';
        t += v;
        t += ';';
    };
    const auto valor = [&campo](double v) {
        char texto[64];
        std::snprintf(texto, sizeof texto, "%.4f", v);
        campo(texto);
    };
    campo(std::to_string(nota.Id));
    valor(nota.DataEmissao.value);
    campo(inteiro(nota.Serie));
    campo(inteiro(nota.Numero));
    // A sale opened before its row kept the moment has none: its digest
    // stays the one its kept reply holds. The previous release left the
    // moment out: its kept records are compared with the digest without it.
    const std::string semMomento = t;
    if (!nota.DataHoraAbertura.empty())
        campo("aberta " + nota.DataHoraAbertura);
    const std::size_t inicioResto = t.size();
    campo(OnlyDigits(nota.FilialCnpj));
    campo(std::to_string(nota.FilialAmbienteNFe));
    campo(OnlyDigits(nota.ClienteCpf));
    valor(nota.ValorBruto);
    valor(nota.ValorLiquido);
    valor(nota.Desconto);
    valor(nota.Despesa);
    campo(std::to_string(nota.Itens.size()));
    for (const auto &item : nota.Itens) {
        campo(item->ProdutoCodigo);
        valor(item->Quantidade);
        valor(item->PrecoUnitario);
        valor(item->PrecoTotal);
        valor(item->ValorDesc);
        valor(item->ValorRateioDespesa);
    }
    campo(std::to_string(nota.Pagamento.size()));
    for (const auto &pagamento : nota.Pagamento) {
        campo(std::to_string(pagamento->TipoPrimitivo));
        valor(pagamento->ValorOriginal);
        valor(pagamento->ValorBaixado);
        campo(pagamento->NumeroNSU);
        campo(pagamento->NumeroAutorizacao);
        campo(pagamento->EndToEndIdPix);
    }
    TIdentidadeVenda venda{nota.Id, sha256Hex(t)};
    venda.resumoSemAbertura = sha256Hex(semMomento + t.substr(inicioResto));
    return venda;
}

std::optional<std::string> TNotasAutorizadas::le(const std::string &arquivo) const
{
    std::ifstream in(m_pasta / arquivo, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream conteudo;
    conteudo << in.rdbuf();
    if (conteudo.str().empty())
        return std::nullopt;
    return conteudo.str();
}

std::optional<TRespostaGuardada> TNotasAutorizadas::Resposta(const std::string &chave) const
{
    if (chave.empty())
        return std::nullopt;
    const auto conteudo = le(chave + kResposta);
    if (!conteudo)
        return std::nullopt;
    std::unique_ptr<json::TBasicJson> tree;
    try {
        tree = json::StrToBasicJson(*conteudo);
    } catch (const std::exception &) {
    }
    TRespostaGuardada guardada;
    if (tree && tree->Find("Resposta")) {
        guardada.venda = leIdentidade(*tree);
        guardada.resposta = texto(*tree, "Resposta");
    } else {
        // A reply kept on its own, before the sale's digest was kept with
        // it: the sale is known by the id the reply names.
        guardada.resposta = *conteudo;
        guardada.venda.movimentoId = tree ? inteiroDe(texto(*tree, "MovimentoId")) : 0;
    }
    return guardada;
}

void TNotasAutorizadas::Guarda(const std::string &chave, const TIdentidadeVenda &venda, const std::string &resposta,
                               bool noDisco) const
{
    if (chave.empty())
        return;
    json::TBasicObject tree;
    escreveIdentidade(tree, venda);
    tree["Resposta"].SetAsString(resposta);
    grava(chave + kResposta, tree.ToJson(), noDisco);
    anotaNumero(chave);
}

std::optional<TNotaPendente> TNotasAutorizadas::Pendente(const std::string &chave) const
{
    if (chave.empty())
        return std::nullopt;
    const auto conteudo = le(chave + kPendente);
    if (!conteudo)
        return std::nullopt;
    try {
        const auto tree = json::StrToBasicJson(*conteudo);
        TNotaPendente nota{leIdentidade(*tree), DecodeBase64(texto(*tree, "Xml"))};
        if (nota.xml.empty())
            return std::nullopt;
        return nota;
    } catch (const std::exception &) {
        // Written through a temporary file and renamed: never a half record.
        return std::nullopt;
    }
}

void TNotasAutorizadas::GuardaPendente(const std::string &chave, const TNotaPendente &nota, bool noDisco) const
{
    if (chave.empty())
        return;
    json::TBasicObject tree;
    escreveIdentidade(tree, nota.venda);
    tree["Xml"].SetAsString(EncodeBase64(nota.xml));
    grava(chave + kPendente, tree.ToJson(), noDisco);
    anotaNumero(chave);
}

void TNotasAutorizadas::RemovePendente(const std::string &chave) const
{
    if (chave.empty())
        return;
    std::error_code ec;
    std::filesystem::remove(m_pasta / (chave + kPendente), ec);
}

bool TNotasAutorizadas::guardado(const std::string &serie, std::int64_t numero) const
{
    std::error_code ec;
    const std::string chave = serie + "-" + std::to_string(numero);
    return std::filesystem::exists(m_pasta / (chave + kResposta), ec)
           || std::filesystem::exists(m_pasta / (chave + kPendente), ec);
}

std::int64_t TNotasAutorizadas::UltimoNumero(const std::string &serie, std::int64_t numero) const
{
    if (serie.empty())
        return numero;
    std::int64_t ultimo = -1;
    if (const auto indice = le(serie + kIndice); indice && !inteiro(*indice).empty())
        ultimo = std::stoll(inteiro(*indice));
    const std::int64_t lido = ultimo;
    if (ultimo < 0) {
        // Kept before there was an index: the folder is read once.
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(m_pasta, ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
            ultimo = std::max(ultimo, numeroDoArquivo(it->path().filename().string(), serie));
    }
    ultimo = std::max(ultimo, numero);
    // A note kept while the index was not moved on (a crash between the
    // two, the previous release running meanwhile) follows the indexed one.
    while (guardado(serie, ultimo + 1))
        ++ultimo;
    if (ultimo != lido) {
        try {
            grava(serie + kIndice, std::to_string(ultimo), false);
        } catch (const std::exception &) {
            // Only a hint: read again next time.
        }
    }
    return ultimo;
}

void TNotasAutorizadas::anotaNumero(const std::string &chave) const
{
    const auto traco = chave.rfind('-');
    if (traco == std::string::npos)
        return;
    const std::string serie = chave.substr(0, traco);
    const std::int64_t numero = numeroDoArquivo(chave, serie);
    if (numero < 0)
        return;
    try {
        UltimoNumero(serie, numero);
    } catch (const std::exception &) {
        // The note is kept; the index is only a hint, set right by the
        // next refusal.
    }
}

void TNotasAutorizadas::grava(const std::string &arquivo, const std::string &texto, bool noDisco) const
{
    std::error_code ec;
    std::filesystem::create_directories(m_pasta, ec);
    const auto destino = m_pasta / arquivo;
    const auto temporario = m_pasta / (arquivo + ".tmp");
    const int fd = ::open(temporario.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        falha("criar", temporario);
    if (!WriteAll(fd, texto)) {
        ::close(fd);
        falha("gravar", temporario);
    }
    if (noDisco && ::fsync(fd) != 0) {
        ::close(fd);
        falha("gravar", temporario);
    }
    ::close(fd);
    if (::rename(temporario.c_str(), destino.c_str()) != 0)
        falha("renomear", temporario);
    // The rename itself reaches the disk with the folder.
    if (!noDisco)
        return;
    const int dir = ::open(m_pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        falha("abrir", m_pasta);
    const int r = ::fsync(dir);
    ::close(dir);
    if (r != 0)
        falha("gravar", m_pasta);
}

} // namespace zel::cobrel
