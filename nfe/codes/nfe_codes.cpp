/*
 * Supplies the printed descriptions and the guide type conversions for the NF-e enumerations. The
 * text arrays are indexed by ordinal through porOrdinal, which answers a value outside the array
 * with an empty text. Reading a guide type is stricter: an unknown text raises.
 */
#include "nfe/codes/nfe_codes.h"

#include "nfe/base/dfe_exception.h"

namespace zel::nfe {

namespace {

// Follows the ordinals of TdfeFormaPagamento, not its codes: position 18 belongs to
// fpPagamentoInstantaneoEstatico, whose code is "20".
constexpr std::string_view kDescricaoFormaPagamento[] = {
    "Dinheiro",
    "Cheque",
    "Cartão de Crédito",
    "Cartão de Débito",
    "Cartão da Loja (Private Label)",
    "Vale Alimentação",
    "Vale Refeição",
    "Vale Presente",
    "Vale Combustível",
    "Duplicata Mercantil",
    "Boleto Bancário",
    "Deposito Bancário",
    "PIX - Dinâmico",
    "Transferência Bancária",
    "Programa Fidelidade",
    "Sem Pagamento",
    "Regime Especial NFF",
    "Outro",
    "PIX - Estático",
    "Crédito em Loja",
    "Falha de hardware do sistema emissor",
};

constexpr std::string_view kNomeBandeira[] = {
    "Visa",       "MasterCard", "AmericanExpress", "Sorocred",    "Diners Club", "Elo",
    "Hipercard",  "Aura",       "Cabal",           "Alelo",       "BanesCard",   "CalCard",
    "Credz",      "Discover",   "GoodCard",        "GreenCard",   "Hiper",       "JcB",
    "Mais",       "MaxVan",     "Policard",        "RedeCompras", "Sodexo",      "ValeCard",
    "Verocheque", "VR",         "Ticket",          "Outros",
};

constexpr std::string_view kDescricaoProcesso[] = {
    "SEFAZ", "JUSTIÇA FEDERAL", "JUSTIÇA ESTADUAL", "SECEX / RFB", "CONFAZ", "OUTROS",
};

// N is deduced from the array, so the bound follows its length. The value 255 of bcNaoInformado
// fails the test and gives an empty text.
template <std::size_t N>
std::string porOrdinal(const std::string_view (&textos)[N], int ordinal)
{
    if (ordinal < 0 || ordinal >= static_cast<int>(N))
        return {};
    return std::string(textos[ordinal]);
}

} // namespace

std::string FormaPagamentoParaDescricao(TdfeFormaPagamento forma, std::string_view xPag)
{
    // Only fpOutro takes the free text; for other forms xPag is ignored.
    if (forma == TdfeFormaPagamento::fpOutro && !xPag.empty())
        return std::string(xPag);
    return porOrdinal(kDescricaoFormaPagamento, static_cast<int>(forma));
}

std::string BandeiraCartaoParaDescricao(TdfeBandeiraCartao bandeira)
{
    return porOrdinal(kNomeBandeira, static_cast<int>(bandeira));
}

std::string IndicadorProcessoParaDescricao(TdfeIndicadorProcesso m)
{
    return porOrdinal(kDescricaoProcesso, static_cast<int>(m));
}

std::string TpGuiaParaTexto(TtpGuia guia)
{
    return porOrdinal(TextosTpGuia, static_cast<int>(guia));
}

TtpGuia TextoParaTpGuia(std::string_view text)
{
    // 8 is the length of TextosTpGuia. An empty text matches position 0 and returns tpgNenhum
    // instead of raising.
    for (int i = 0; i < 8; ++i)
        if (TextosTpGuia[i] == text)
            return static_cast<TtpGuia>(i);
    throw EZarDFeException("Valor string inválido para TtpGuia: " + std::string(text));
}

} // namespace zel::nfe
