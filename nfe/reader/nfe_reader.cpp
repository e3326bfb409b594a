/*
 * Fills a TNFe from the XML text of an NF-e by looking up tags group by group. LerXmlNFe refuses a
 * DOCTYPE, prepares the text and hands it to TNFeR::LerXml, which checks Id and versao and then
 * runs the group readers in a fixed order. The readers share m_leitor: rExtrai(level, tag) selects
 * the current group, and str, esp, inteiro, decimal, data, dataHora and hora read fields from it,
 * so a group's own fields are taken before a nested group is extracted. m_versao must be set
 * before the readers run, and Ide must be read before the items, because the default IPI code
 * depends on tpNF. While items are read, the document text is swapped for one det at a time.
 */
#include "nfe/reader/nfe_reader.h"

#include <algorithm>

#include "nfe/model/nfe_document.h"
#include "nfe/reader/leitor_conversoes.h"
#include "nfe/reader/preparar_xml.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace zel::nfe {

namespace {

using T = TdfeTipoCampo;

// Layout versions at which groups and fields changed.
constexpr double kVersao3 = 3.0;
// The thresholds are compared with < and >=, so a versao of 2.00 takes neither set of branches,
// 3.10 takes those of kVersao3, and 4.00 takes both.
constexpr double kVersao4 = 4.0;

// The cNF that the access-key step keeps as 00000000 instead of drawing one.
constexpr int kCodigoNumericoZero = -2;
// Country code that lerEndereco stores when cPais reads as 0.
constexpr int kPaisBrasil = 1058;

// Tells a usable Id from a missing one. The empty text and a bare prefix such as "NFe" give false;
// one ASCII digit anywhere is enough for true.
bool temDigito(std::string_view texto)
{
    for (const char c : texto)
        if (c >= '0' && c <= '9')
            return true;
    return false;
}

// A number as its shortest decimal text ("1", "1.5"), for the codes that are
// read as numbers and converted from their text.
std::string textoDecimal(double valor)
{
    // The shortest form of a double takes at most 24 characters, so 32 bytes suffice and the "0"
    // fallback below covers an error that this size does not produce.
    char buffer[32];
    // to_chars writes no terminating zero, so the text is built from the range between buffer and
    // fim.
    const auto [fim, erro] = std::to_chars(buffer, buffer + sizeof buffer, valor);
    return erro == std::errc{} ? std::string(buffer, fim) : std::string("0");
}

// Delphi's 1-based Copy(S, inicio, n).
std::string copia(std::string_view s, std::size_t inicio, std::size_t n)
{
    // Position 0 is what pos returns for a text not found, so a failed search yields the empty
    // text here. The upper bound also keeps substr from throwing std::out_of_range. A count that
    // runs past the end is cut by substr: copia("abc", 2, 9) gives "bc".
    if (inicio == 0 || inicio > s.size())
        return {};
    return std::string(s.substr(inicio - 1, n));
}

// Counterpart of copia: a 1-based position, with 0 for not found. pos("b", "abc") is 2, and
// copia("abc", 2, 1) gives that same "b".
std::size_t pos(std::string_view sub, std::string_view texto)
{
    // Finds the first occurrence, which lerItens relies on to get the start of the first det.
    const std::size_t p = texto.find(sub);
    return p == std::string_view::npos ? 0 : p + 1;
}

// Removes every CR LF pair.
std::string semCrLf(std::string_view texto)
{
    std::string saida;
    saida.reserve(texto.size());
    for (std::size_t i = 0; i < texto.size(); ++i) {
        // Both characters must be present: "a\r\nb\nc" becomes "ab\nc", and a lone CR or LF stays
        // in the text. The length test comes first, so a CR at the very end is not followed by a
        // read past the text.
        if (texto[i] == '\r' && i + 1 < texto.size() && texto[i + 1] == '\n') {
            ++i;
            continue;
        }
        saida += texto[i];
    }
    return saida;
}

// The first complete det element of the item list from `desde`: from
// "<det nItem=" through the end of the first "</det>"; empty when either is
// missing. `desde` moves past the element, so that the list is walked once
// and never copied or shortened.
std::string primeiroItem(std::string_view lista, std::size_t &desde)
{
    // Both searches start at the same place, so a closing tag that comes before the next opening
    // tag gives the empty text rather than a reversed range. The blank and "nItem=" in the search
    // text keep detExport and detPag from matching.
    const std::size_t inicio = lista.find("<det nItem=", desde);
    const std::size_t fim = lista.find("</det>", desde);
    if (inicio == std::string_view::npos || fim == std::string_view::npos || fim < inicio)
        return {};
    // 6 is the length of "</det>", here and in the length below. When nothing is found, desde
    // stays where it was.
    desde = fim + 6;
    return std::string(lista.substr(inicio, fim + 6 - inicio));
}

} // namespace

// The caller's document is filled in place, so it has to outlive the reader.
TNFeR::TNFeR(TNFe &AOwner) : m_nfe(AOwner) {}

// Reads a text field from the current group, that is, the one selected by the latest rExtrai or
// assigned to Grupo. rCampo returns a variant, and std::get throws std::bad_variant_access if the
// alternative asked for is not the one held, so the type named here must stay matched to the field
// type. The same holds for the accessors below.
std::string TNFeR::str(std::string_view tag) const
{
    return std::get<std::string>(m_leitor.rCampo(T::tcStr, tag));
}

// Same result type as str but with the field type tcEsp; the readers use it for access keys, AAMM,
// CFOP, CODIF and the identifiers inside NFref.
std::string TNFeR::esp(std::string_view tag) const
{
    return std::get<std::string>(m_leitor.rCampo(T::tcEsp, tag));
}

// Leading zeros are lost: "001" reads as 1. Empty content gives 0, so a caller cannot tell it from
// a written zero; lerIde and lerEndereco treat the two alike.
int TNFeR::inteiro(std::string_view tag) const
{
    return std::get<std::int32_t>(m_leitor.rCampo(T::tcInt, tag));
}

// One field type serves amounts, quantities and percentages alike, whatever number of decimals
// their tags carry.
double TNFeR::decimal(std::string_view tag) const
{
    return std::get<double>(m_leitor.rCampo(T::tcDe10, tag));
}

// Unwraps the day count since 1899-12-30: 1900-01-01 is 2. Empty content gives 0, which stands for
// "no date" in the model.
double TNFeR::data(std::string_view tag) const
{
    return std::get<TDateTime>(m_leitor.rCampo(T::tcDat, tag)).value;
}

// The time of day is the fraction of the day count, so noon on 1900-01-01 is 2.5.
double TNFeR::dataHora(std::string_view tag) const
{
    return std::get<TDateTime>(m_leitor.rCampo(T::tcDatHor, tag)).value;
}

double TNFeR::hora(std::string_view tag) const
{
    return std::get<TDateTime>(m_leitor.rCampo(T::tcHor, tag)).value;
}

// Expects Leitor().Arquivo to hold the prepared text. Failure is reported by exception and not by
// the result: a missing Id or versao throws before any group is read, and a strict integer
// conversion may throw later, when the document is already partly filled.
bool TNFeR::LerXml()
{
    TLeitor &L = m_leitor;
    L.Grupo = L.Arquivo; // attribute searches run over the whole document
    // The quote character is decided once for the whole document: a single versao=" makes it the
    // double quote, anything else the single one. lerItens needs it to cut out and search for the
    // item numbers.
    m_aspa = L.Arquivo.find("versao=\"") != std::string::npos ? '"' : '\'';

    m_nfe.infNFe.ID = L.rAtributo("Id=", "infNFe");
    // ID is already stored when this test fails, so after the exception the document holds the
    // rejected text.
    if (!temDigito(m_nfe.infNFe.ID))
        throw std::runtime_error("Não encontrei o atributo: Id");
    // -1 is the default passed for an absent versao. Layout versions are positive, so it cannot be
    // mistaken for one, and it comes back unchanged, which makes the exact comparison below sound.
    const double versao = lerDecimal(L.rAtributo("versao=", "infNFe"), -1);
    if (versao == -1)
        throw std::runtime_error("Não encontrei o atributo: versao");
    // Set before the group readers run, since they choose tags and fields by it.
    m_versao = versao;
    m_nfe.infNFe.Versao = versao;

    // The header comes first because lerImpostos looks at Ide.tpNF when it picks a default IPI
    // code. The other readers select their own level 1 groups and do not use each other's results.
    lerIde();
    lerParticipantes();
    lerItens();
    lerTotais();
    lerTransporteCobrancaPagamento();
    lerGruposFinais();
    return true;
}

// Reads the header fields and then the list of referenced documents. Without an ide group it
// returns at once and leaves Ide untouched, old references included.
void TNFeR::lerIde()
{
    TLeitor &L = m_leitor;
    TIde &Ide = m_nfe.Ide;
    if (L.rExtrai(1, "ide").empty())
        return;
    Ide.cUF = inteiro("cUF");
    Ide.cNF = inteiro("cNF");
    // An absent cNF and one written as 00000000 both read as 0, so both end up as -2.
    if (Ide.cNF == 0)
        Ide.cNF = kCodigoNumericoZero;
    Ide.natOp = str("natOp");
    Ide.indPag = TextoParaIndicadorPagamento(str("indPag"));
    Ide.modelo = inteiro("mod");
    Ide.serie = inteiro("serie");
    Ide.nNF = inteiro("nNF");
    // Before 3.00 the exit date and time are separate tags. From 3.00 on, dhSaiEnt carries both,
    // so dSaiEnt receives date and time together and hSaiEnt is not assigned.
    if (m_versao < kVersao3) {
        Ide.dEmi = TDateTime(data("dEmi"));
        Ide.dSaiEnt = TDateTime(data("dSaiEnt"));
        Ide.hSaiEnt = TDateTime(hora("hSaiEnt"));
    } else {
        Ide.dEmi = TDateTime(dataHora("dhEmi"));
        Ide.dSaiEnt = TDateTime(dataHora("dhSaiEnt"));
    }
    Ide.tpNF = TextoParaTipoNFe(str("tpNF"));
    // For older layouts the field keeps the value the model had; the tag is not looked for. The
    // other version tests below work the same way.
    if (m_versao >= kVersao3)
        Ide.idDest = TextoParaDestinoOperacao(str("idDest"));
    Ide.cMunFG = inteiro("cMunFG");
    Ide.tpImp = TextoParaTipoImpressao(str("tpImp"));
    Ide.tpEmis = TextoParaTipoEmissao(str("tpEmis"));
    Ide.cDV = inteiro("cDV");
    Ide.tpAmb = TextoParaTipoAmbiente(str("tpAmb"));
    Ide.finNFe = TextoParaFinalidadeNFe(str("finNFe"));
    if (m_versao >= kVersao3) {
        Ide.indFinal = TextoParaConsumidorFinal(str("indFinal"));
        Ide.indPres = TextoParaPresencaComprador(str("indPres"));
    }
    if (m_versao >= kVersao4)
        Ide.indIntermed = TextoParaIndIntermed(str("indIntermed"));
    Ide.procEmi = TextoParaProcessoEmissao(str("procEmi"));
    Ide.verProc = str("verProc");
    // Read for every version; a document without contingency data gets 0 here and an empty xJust.
    Ide.dhCont = TDateTime(dataHora("dhCont"));
    Ide.xJust = str("xJust");

    // Every field of a reference is looked for in the whole NFref group.
    L.rExtrai(1, "ide");
    // Lists are emptied before their loop, so reading into a document that was filled before
    // replaces the entries instead of adding to them.
    Ide.NFref.Clear();
    // The pattern used for repeated groups throughout: i is the 1-based occurrence, each
    // successful rExtrai makes that occurrence the current group, and the first empty result ends
    // the loop.
    for (int i = 1; !L.rExtrai(2, "NFref", "", i).empty(); ++i) {
        TNFrefCollectionItem &ref = Ide.NFref.New();
        ref.refNFe = esp("refNFe");
        ref.refNFeSig = esp("refNFeSig");
        // refNF and refNFP contain tags of the same names, such as cUF, AAMM and nNF. Testing for
        // the enclosing tag decides which of the two structures receives them. Content made of
        // blanks alone counts as absent.
        if (!aparar(esp("refNF")).empty()) {
            ref.RefNF.cUF = inteiro("cUF");
            ref.RefNF.AAMM = esp("AAMM");
            ref.RefNF.CNPJ = esp("CNPJ");
            ref.RefNF.modelo = inteiro("mod");
            ref.RefNF.serie = inteiro("serie");
            ref.RefNF.nNF = inteiro("nNF");
        }
        if (!aparar(esp("refNFP")).empty()) {
            ref.RefNFP.cUF = inteiro("cUF");
            ref.RefNFP.AAMM = esp("AAMM");
            ref.RefNFP.CNPJCPF = L.rCampoCNPJCPF();
            ref.RefNFP.IE = esp("IE");
            // This model field is text, but going through the integer drops leading zeros: "04" is
            // stored as "4".
            ref.RefNFP.modelo = std::to_string(inteiro("mod"));
            ref.RefNFP.serie = inteiro("serie");
            ref.RefNFP.nNF = inteiro("nNF");
        }
        ref.refCTe = esp("refCTe");
        // The ECF model is converted from the text as written and not through inteiro, because a
        // code with a letter in it would not survive an integer conversion.
        ref.RefECF.modelo = TextoParaECFModRef(str("mod"));
        ref.RefECF.nECF = str("nECF");
        ref.RefECF.nCOO = str("nCOO");
    }
}

// The issuer's and the recipient's addresses: an absent country reads as
// Brazil.
template <typename Endereco>
void TNFeR::lerEndereco(Endereco &e)
{
    // Works on the group the caller has just extracted, and accepts any address type that has
    // these member names.
    e.xLgr = str("xLgr");
    e.nro = str("nro");
    e.xCpl = str("xCpl");
    e.xBairro = str("xBairro");
    e.cMun = inteiro("cMun");
    e.xMun = str("xMun");
    e.UF = str("UF");
    e.CEP = inteiro("CEP");
    e.cPais = inteiro("cPais");
    // A cPais written as 0 is replaced too, since inteiro gives the same result for it as for an
    // absent tag.
    if (e.cPais == 0)
        e.cPais = kPaisBrasil;
    e.xPais = str("xPais");
    // Code and name are defaulted independently: an address with cPais 1058 and no xPais keeps its
    // code and gets the name.
    if (e.xPais.empty())
        e.xPais = "BRASIL";
    e.fone = str("fone");
}

// Reads issuer, avulsa, recipient, pickup and delivery places and the autXML list. An absent group
// leaves its part of the document as it was, except that a missing dest still sets indIEDest and
// autXML is emptied in any case.
void TNFeR::lerParticipantes()
{
    TLeitor &L = m_leitor;

    if (!L.rExtrai(1, "emit").empty()) {
        TEmit &Emit = m_nfe.Emit;
        Emit.CNPJCPF = L.rCampoCNPJCPF();
        Emit.xNome = str("xNome");
        Emit.xFant = str("xFant");
        Emit.IE = str("IE");
        Emit.IEST = str("IEST");
        Emit.IM = str("IM");
        Emit.CNAE = str("CNAE");
        Emit.CRT = TextoParaCRT(str("CRT"));

        // Selects emit again so that the level 2 search for the address starts from it; dest is
        // handled the same way below.
        L.rExtrai(1, "emit");
        if (!L.rExtrai(2, "enderEmit").empty())
            lerEndereco(Emit.EnderEmit);
    }

    if (!L.rExtrai(1, "avulsa").empty()) {
        TAvulsa &a = m_nfe.Avulsa;
        a.CNPJ = str("CNPJ");
        a.xOrgao = str("xOrgao");
        a.matr = str("matr");
        a.xAgente = str("xAgente");
        a.fone = str("fone");
        a.UF = str("UF");
        a.nDAR = str("nDAR");
        a.dEmi = TDateTime(data("dEmi"));
        a.vDAR = decimal("vDAR");
        a.repEmi = str("repEmi");
        a.dPag = TDateTime(data("dPag"));
    }

    if (!L.rExtrai(1, "dest").empty()) {
        TDest &Dest = m_nfe.Dest;
        Dest.CNPJCPF = L.rCampoCNPJCPF();
        // idEstrangeiro, indIEDest and IM are looked for from layout 3.00 on.
        if (m_versao >= kVersao3)
            Dest.idEstrangeiro = str("idEstrangeiro");
        Dest.xNome = str("xNome");
        if (m_versao >= kVersao3)
            Dest.indIEDest = TextoParaIndIEDest(str("indIEDest"));
        Dest.IE = str("IE");
        Dest.ISUF = str("ISUF");
        if (m_versao >= kVersao3)
            Dest.IM = str("IM");
        Dest.Email = str("email");

        L.rExtrai(1, "dest");
        if (!L.rExtrai(2, "enderDest").empty())
            lerEndereco(Dest.EnderDest);
    } else {
        // With no recipient there is no indIEDest tag to read, so the value is set explicitly to
        // the non-contributor one.
        m_nfe.Dest.indIEDest = TdfeindIEDest::inNaoContribuinte;
    }

    // Shared by retirada and entrega. Unlike lerEndereco it supplies no default country: an absent
    // cPais stays 0 and an absent xPais stays empty.
    auto lerLocal = [&](TLocal &local) {
        local.CNPJCPF = L.rCampoCNPJCPF();
        local.xNome = str("xNome");
        local.xLgr = str("xLgr");
        local.nro = str("nro");
        local.xCpl = str("xCpl");
        local.xBairro = str("xBairro");
        local.cMun = inteiro("cMun");
        local.xMun = str("xMun");
        local.UF = str("UF");
        local.CEP = inteiro("CEP");
        local.cPais = inteiro("cPais");
        local.xPais = str("xPais");
        local.fone = str("fone");
        local.Email = str("email");
        local.IE = str("IE");
    };
    if (!L.rExtrai(1, "retirada").empty())
        lerLocal(m_nfe.Retirada);
    if (!L.rExtrai(1, "entrega").empty())
        lerLocal(m_nfe.Entrega);

    // Each autXML group yields one entry holding a single identifier.
    m_nfe.autXML.Clear();
    for (int i = 1; !L.rExtrai(1, "autXML", "", i).empty(); ++i)
        m_nfe.autXML.New().CNPJCPF = L.rCampoCNPJCPF();
}

// Cuts the item list out of the document and reads it one det at a time, with L.Arquivo replaced
// by the text of the current item. The number of items is not limited or checked against nItem;
// entries are added in the order in which they are written.
void TNFeR::lerItens()
{
    TLeitor &L = m_leitor;
    // A full copy, because L.Arquivo is overwritten for every item below.
    const std::string salvo = L.Arquivo;

    // Every det element has the same inner tags, so each item is read from a
    // document of its own.
    const std::size_t inicio = pos("<det nItem=", salvo);
    // The list ends just before "<total". With the first det at position 101 and "<total" at 501,
    // 400 characters are copied, positions 101 to 500.
    const std::size_t total = pos("<total", salvo);
    std::string lista;
    // Without "<total" the position is 0, the list stays empty and the document gets no items.
    // Without a det the copy starts at 1, but primeiroItem then finds nothing in it.
    if (total > inicio)
        lista = semCrLf(copia(salvo, inicio == 0 ? 1 : inicio, total - inicio));
    std::size_t desde = 0;
    std::string atual = primeiroItem(lista, desde);

    m_nfe.Det.Clear();
    while (atual.find("<det nItem=") != std::string::npos) {
        // From here until the text is restored, rExtrai sees this item and nothing else of the
        // document.
        L.Arquivo = "Item " + atual;

        // The number as written between the document's quotes; a number
        // delimited by the other quote character reads as the empty text.
        std::string numero = copia(atual, pos("nItem=", atual) + 7, pos(std::string(1, m_aspa), atual));
        // Worked through for <det nItem="12">: "nItem=" is at 6, so the copy starts at 13, just
        // after the opening quote. The first quote is at 12, which serves as a length large enough
        // to include the number and its closing quote. The cut at that quote leaves "12".
        const std::size_t aspa = numero.find(m_aspa);
        numero = aspa == std::string::npos ? std::string() : numero.substr(0, aspa);
        // Strict conversion: a number that is not made of digits ends the whole reading with
        // EConvertError. The written text is kept in numero, since "001" becomes 1 here but must
        // be searched for as "001".
        const int nItem = textoParaInteiro(numero);

        // desde already points past the current item, so this gives the following one, or the
        // empty text after the last, which ends the loop.
        const std::string proximo = primeiroItem(lista, desde);

        // The item is found by its number as written (leading zeros
        // included); should even that fail, the item text holds only this
        // det, so no earlier item's groups can be read in its place.
        if (L.rExtrai(1, "det nItem=" + std::string(1, m_aspa) + numero + std::string(1, m_aspa), "det").empty())
            L.rExtrai(1, "det");

        TDetCollectionItem &item = m_nfe.Det.New();
        // Set here because the number is an attribute of det and lies outside the prod group that
        // lerProduto reads.
        item.Prod.nItem = nItem;
        lerItem(item);
        atual = proximo;
    }
    // The totals, transport and final groups lie outside the items, so the later readers need the
    // full text back.
    L.Arquivo = salvo;
}

// Expects det to be the current group, as lerItens leaves it. infAdProd is read first because
// lerProduto and lerImpostos select other groups.
void TNFeR::lerItem(TDetCollectionItem &item)
{
    item.infAdProd = str("infAdProd");
    lerProduto(item);
    lerImpostos(item);
}

// Fills Prod in two passes over the prod group, with the presumed credits between them, and then
// its repeated and optional subgroups at level 3. Subgroups that are absent leave their single
// structures unchanged, while their lists are emptied.
void TNFeR::lerProduto(TDetCollectionItem &item)
{
    TLeitor &L = m_leitor;
    TProd &Prod = item.Prod;

    if (!L.rExtrai(2, "prod").empty()) {
        Prod.cProd = str("cProd");
        Prod.cEAN = str("cEAN");
        Prod.cBarra = str("cBarra");
        Prod.xProd = str("xProd");
        Prod.NCM = str("NCM");
        Prod.CEST = str("CEST");
        if (m_versao >= kVersao4) {
            Prod.indEscala = TextoParaIndEscala(str("indEscala"));
            Prod.CNPJFab = str("CNPJFab");
            Prod.cBenef = str("cBenef");
            // Percentages and values pair with the credit codes by position.
            Prod.CredPresumido.Clear();
            // gCred is extracted at level 2, the level of prod itself, so this loop replaces prod
            // as the current group.
            for (int i = 1; !L.rExtrai(2, "gCred", "", i).empty(); ++i) {
                TCredPresumidoCollectionItem &cred = Prod.CredPresumido.New();
                cred.cCredPresumido = str("cCredPresumido");
                // The i-th percentage element itself becomes the current group, so decimal finds
                // that one and not the first. The value below is fetched in the same way.
                L.rExtrai(2, "pCredPresumido", "", i);
                cred.pCredPresumido = decimal("pCredPresumido");
                L.rExtrai(2, "vCredPresumido", "", i);
                cred.vCredPresumido = decimal("vCredPresumido");
            }
        }
    }

    // prod has to be selected again after the gCred loop, otherwise the fields below would be
    // looked for in the wrong group. If it is absent, the product's lists are not even cleared.
    if (L.rExtrai(2, "prod").empty())
        return;
    Prod.EXTIPI = str("EXTIPI");
    Prod.CFOP = esp("CFOP");
    Prod.uCom = str("uCom");
    Prod.qCom = decimal("qCom");
    Prod.vUnCom = decimal("vUnCom");
    Prod.vProd = decimal("vProd");
    Prod.cEANTrib = str("cEANTrib");
    Prod.cBarraTrib = str("cBarraTrib");
    Prod.uTrib = str("uTrib");
    Prod.qTrib = decimal("qTrib");
    Prod.vUnTrib = decimal("vUnTrib");
    Prod.vFrete = decimal("vFrete");
    Prod.vSeg = decimal("vSeg");
    Prod.vDesc = decimal("vDesc");
    Prod.vOutro = decimal("vOutro");
    // The code is read as a number and turned back into its shortest text: "1" becomes 1.0 and
    // then "1" again, and an absent tag reaches the converter as "0" instead of the empty text.
    Prod.IndTot = TextoParaIndicadorTotal(textoDecimal(decimal("indTot")));
    Prod.xPed = str("xPed");
    Prod.nItemPed = str("nItemPed");
    Prod.nRECOPI = str("nRECOPI");
    Prod.nFCI = str("nFCI");

    Prod.NVE.Clear();
    // The tag searched inside the group is the group's own name, so this relies on the extracted
    // text including its enclosing tags.
    for (int i = 1; !L.rExtrai(3, "NVE", "", i).empty(); ++i)
        Prod.NVE.New().NVE = str("NVE");

    Prod.DI.Clear();
    for (int i = 1; !L.rExtrai(3, "DI", "", i).empty(); ++i) {
        TDICollectionItem &di = Prod.DI.New();
        di.nDi = str("nDI");
        di.dDi = TDateTime(data("dDI"));
        di.xLocDesemb = str("xLocDesemb");
        di.UFDesemb = str("UFDesemb");
        di.dDesemb = TDateTime(data("dDesemb"));
        // Passing through the integer removes leading zeros, so "01" and "1" reach the converter
        // alike; an absent code reaches it as "0". tpIntermedio below is treated the same.
        di.tpViaTransp = TextoParaTipoViaTransp(std::to_string(inteiro("tpViaTransp")));
        di.vAFRMM = decimal("vAFRMM");
        di.tpIntermedio = TextoParaTipoIntermedio(std::to_string(inteiro("tpIntermedio")));
        di.CNPJ = L.rCampoCNPJCPF();
        di.UFTerceiro = str("UFTerceiro");
        di.cExportador = str("cExportador");
        di.adi.Clear();
        // The adi loop moves the current group to level 4, which is why the fields of the DI are
        // read before it. The next outer rExtrai at level 3 starts again from prod.
        for (int j = 1; !L.rExtrai(4, "adi", "", j).empty(); ++j) {
            TAdiCollectionItem &adi = di.adi.New();
            adi.nAdicao = inteiro("nAdicao");
            adi.nSeqAdi = inteiro("nSeqAdic");
            adi.cFabricante = str("cFabricante");
            adi.vDescDI = decimal("vDescDI");
            adi.nDraw = str("nDraw");
        }
    }

    Prod.detExport.Clear();
    for (int i = 1; !L.rExtrai(3, "detExport", "", i).empty(); ++i) {
        TdetExportCollectionItem &exp = Prod.detExport.New();
        exp.nDraw = str("nDraw");
        // The export registration, key and quantity come from the nested group; without it they
        // keep the defaults of the new entry.
        if (!L.rExtrai(4, "exportInd").empty()) {
            exp.nRE = str("nRE");
            exp.chNFe = str("chNFe");
            exp.qExport = decimal("qExport");
        }
    }

    Prod.rastro.Clear();
    for (int i = 1; !L.rExtrai(3, "rastro", "", i).empty(); ++i) {
        TRastroCollectionItem &r = Prod.rastro.New();
        r.nLote = str("nLote");
        r.qLote = decimal("qLote");
        r.dFab = TDateTime(data("dFab"));
        r.dVal = TDateTime(data("dVal"));
        r.cAgreg = str("cAgreg");
    }

    // Weights, power and displacement are kept as the text that was written, while the years and
    // the type codes are integers.
    if (!L.rExtrai(3, "veicProd").empty()) {
        TveicProd &v = Prod.veicProd;
        v.tpOP = TextoParaTipoOperacao(str("tpOp"));
        v.chassi = str("chassi");
        v.cCor = str("cCor");
        v.xCor = str("xCor");
        v.pot = str("pot");
        v.Cilin = str("cilin");
        v.pesoL = str("pesoL");
        v.pesoB = str("pesoB");
        v.nSerie = str("nSerie");
        v.tpComb = str("tpComb");
        v.nMotor = str("nMotor");
        v.CMT = str("CMT");
        v.dist = str("dist");
        v.anoMod = inteiro("anoMod");
        v.anoFab = inteiro("anoFab");
        v.tpPint = str("tpPint");
        v.tpVeic = inteiro("tpVeic");
        v.espVeic = inteiro("espVeic");
        v.VIN = str("VIN");
        v.condVeic = TextoParaCondicaoVeiculo(str("condVeic"));
        v.cMod = str("cMod");
        v.cCorDENATRAN = str("cCorDENATRAN");
        v.lota = inteiro("lota");
        v.tpRest = inteiro("tpRest");
    }

    Prod.med.Clear();
    for (int i = 1; !L.rExtrai(3, "med", "", i).empty(); ++i) {
        TMedCollectionItem &m = Prod.med.New();
        m.cProdANVISA = str("cProdANVISA");
        m.xMotivoIsencao = str("xMotivoIsencao");
        m.nLote = str("nLote");
        m.qLote = decimal("qLote");
        m.dFab = TDateTime(data("dFab"));
        m.dVal = TDateTime(data("dVal"));
        m.vPMC = decimal("vPMC");
    }

    Prod.arma.Clear();
    for (int i = 1; !L.rExtrai(3, "arma", "", i).empty(); ++i) {
        TArmaCollectionItem &a = Prod.arma.New();
        a.tpArma = TextoParaTipoArma(str("tpArma"));
        a.nSerie = str("nSerie");
        a.nCano = str("nCano");
        a.descr = str("descr");
    }

    // The fields of comb itself come first, because each subgroup extracted below becomes the
    // current group.
    if (!L.rExtrai(3, "comb").empty()) {
        TComb &c = Prod.comb;
        c.cProdANP = inteiro("cProdANP");
        c.pMixGN = decimal("pMixGN");
        c.descANP = str("descANP");
        c.pGLP = decimal("pGLP");
        c.pGNn = decimal("pGNn");
        c.pGNi = decimal("pGNi");
        c.vPart = decimal("vPart");
        c.CODIF = esp("CODIF");
        c.qTemp = decimal("qTemp");
        c.UFcons = str("UFCons");
        c.ICMSCons.UFcons = str("UFCons"); // overwritten by a present ICMSCons
        c.pBio = decimal("pBio");

        c.origComb.Clear();
        for (int i = 1; !L.rExtrai(4, "origComb", "", i).empty(); ++i) {
            TorigCombCollectionItem &o = c.origComb.New();
            o.indImport = TextoParaIndImport(str("indImport"));
            o.cUFOrig = inteiro("cUFOrig");
            o.pOrig = decimal("pOrig");
        }
        // These level 4 groups are optional and independent; each one is searched for within comb,
        // whatever the previous search found.
        if (!L.rExtrai(4, "CIDE").empty()) {
            c.CIDE.qBCProd = decimal("qBCProd");
            c.CIDE.vAliqProd = decimal("vAliqProd");
            c.CIDE.vCIDE = decimal("vCIDE");
        }
        if (!L.rExtrai(4, "encerrante").empty()) {
            c.encerrante.nBico = inteiro("nBico");
            c.encerrante.nBomba = inteiro("nBomba");
            c.encerrante.nTanque = inteiro("nTanque");
            c.encerrante.vEncIni = decimal("vEncIni");
            c.encerrante.vEncFin = decimal("vEncFin");
        }
        if (!L.rExtrai(4, "ICMSComb").empty()) {
            c.ICMS.vBCICMS = decimal("vBCICMS");
            c.ICMS.vICMS = decimal("vICMS");
            c.ICMS.vBCICMSST = decimal("vBCICMSST");
            c.ICMS.vICMSST = decimal("vICMSST");
        }
        if (!L.rExtrai(4, "ICMSInter").empty()) {
            c.ICMSInter.vBCICMSSTDest = decimal("vBCICMSSTDest");
            c.ICMSInter.vICMSSTDest = decimal("vICMSSTDest");
        }
        if (!L.rExtrai(4, "ICMSCons").empty()) {
            c.ICMSCons.vBCICMSSTCons = decimal("vBCICMSSTCons");
            c.ICMSCons.vICMSSTCons = decimal("vICMSSTCons");
            c.ICMSCons.UFcons = str("UFCons");
        }
    }
}

// Reads imposto, then impostoDevol, then obsItem, which are siblings at level 2 within the det.
// Inside imposto each tax is a level 3 group of its own; a tax that is absent leaves its structure
// unchanged.
void TNFeR::lerImpostos(TDetCollectionItem &item)
{
    TLeitor &L = m_leitor;
    TImposto &Imposto = item.Imposto;

    if (!L.rExtrai(2, "imposto").empty()) {
        Imposto.vTotTrib = decimal("vTotTrib");

        if (!L.rExtrai(3, "ICMS").empty()) {
            // Whichever variant (ICMS00 to ICMSSN900) the group holds, every
            // field is looked for in the whole group.
            TICMS &i = Imposto.ICMS;
            i.orig = TextoParaOrigemMercadoria(str("orig"));
            i.CST = TextoParaCSTICMS(str("CST"));
            // An absent CSOSN reaches the converter as "0" and not as the empty text, unlike the
            // CST above.
            i.CSOSN = TextoParaCSOSN(std::to_string(inteiro("CSOSN")));
            i.modBC = TextoParaModBC(str("modBC"));
            i.pRedBC = decimal("pRedBC");
            i.vBC = decimal("vBC");
            i.pICMS = decimal("pICMS");
            i.vICMSOp = decimal("vICMSOp");
            i.pDif = decimal("pDif");
            i.vICMSDif = decimal("vICMSDif");
            i.vICMS = decimal("vICMS");
            i.vBCFCP = decimal("vBCFCP");
            i.pFCP = decimal("pFCP");
            i.vFCP = decimal("vFCP");
            i.modBCST = TextoParaModBCST(str("modBCST"));
            i.pMVAST = decimal("pMVAST");
            i.pRedBCST = decimal("pRedBCST");
            i.vBCST = decimal("vBCST");
            i.pICMSST = decimal("pICMSST");
            i.vICMSST = decimal("vICMSST");
            i.vBCFCPST = decimal("vBCFCPST");
            i.pFCPST = decimal("pFCPST");
            i.vFCPST = decimal("vFCPST");
            i.UFST = str("UFST");
            i.pBCOp = decimal("pBCOp");
            i.vBCSTRet = decimal("vBCSTRet");
            i.vICMSSTRet = decimal("vICMSSTRet");
            i.vICMSDeson = decimal("vICMSDeson");
            i.vBCFCPSTRet = decimal("vBCFCPSTRet");
            i.pFCPSTRet = decimal("pFCPSTRet");
            i.vFCPSTRet = decimal("vFCPSTRet");
            i.pST = decimal("pST");
            i.motDesICMS = TextoParaMotivoDesoneracao(str("motDesICMS"));
            i.pCredSN = decimal("pCredSN");
            i.vCredICMSSN = decimal("vCredICMSSN");
            i.vBCSTDest = decimal("vBCSTDest");
            i.vICMSSTDest = decimal("vICMSSTDest");
            i.pRedBCEfet = decimal("pRedBCEfet");
            i.vBCEfet = decimal("vBCEfet");
            i.pICMSEfet = decimal("pICMSEfet");
            i.vICMSEfet = decimal("vICMSEfet");
            i.vICMSSTDeson = decimal("vICMSSTDeson");
            i.motDesICMSST = TextoParaMotivoDesoneracao(str("motDesICMSST"));
            i.pFCPDif = decimal("pFCPDif");
            i.vFCPDif = decimal("vFCPDif");
            i.vFCPEfet = decimal("vFCPEfet");
            i.adRemICMS = decimal("adRemICMS");
            i.vICMSMono = decimal("vICMSMono");
            i.adRemICMSReten = decimal("adRemICMSReten");
            i.vICMSMonoReten = decimal("vICMSMonoReten");
            i.vICMSMonoDif = decimal("vICMSMonoDif");
            i.adRemICMSRet = decimal("adRemICMSRet");
            i.vICMSMonoRet = decimal("vICMSMonoRet");
            i.qBCMono = decimal("qBCMono");
            i.qBCMonoReten = decimal("qBCMonoReten");
            i.pRedAdRem = decimal("pRedAdRem");
            // The reason code is looked for only when there is a reduction; otherwise motRedAdRem
            // keeps its previous value.
            if (!i.pRedAdRem.isZero())
                i.motRedAdRem = TextoParaMotRedAdRem(str("motRedAdRem"));
            i.qBCMonoRet = decimal("qBCMonoRet");
            i.vICMSMonoOp = decimal("vICMSMonoOp");
            i.vICMSSubstituto = decimal("vICMSSubstituto");
            // Three states, so that "not stated" stays distinct from "no": "1" gives tieSim, "0"
            // gives tieNao, and an absent tag or any other text gives tieNenhum.
            const std::string deduz = str("indDeduzDeson");
            i.indDeduzDeson = deduz == "1"   ? TIndicadorEx::tieSim
                              : deduz == "0" ? TIndicadorEx::tieNao
                                             : TIndicadorEx::tieNenhum;
            i.cBenefRBC = str("cBenefRBC");

            // The partition and pass-on groups are written with the plain CST.
            if (!L.rExtrai(4, "ICMSPart").empty()) {
                // CST 10 inside ICMSPart becomes cstPart10 and 90 becomes cstPart90; another code
                // stays as read. The test runs after the fields because rExtrai at level 4
                // replaces the ICMS group they are read from.
                if (i.CST == TdfeCSTIcms::cst10)
                    i.CST = TdfeCSTIcms::cstPart10;
                else if (i.CST == TdfeCSTIcms::cst90)
                    i.CST = TdfeCSTIcms::cstPart90;
            } else if (!L.rExtrai(4, "ICMSST").empty()) {
                // Reached only without ICMSPart: 41 becomes cstRep41 and 60 becomes cstRep60.
                if (i.CST == TdfeCSTIcms::cst41)
                    i.CST = TdfeCSTIcms::cstRep41;
                else if (i.CST == TdfeCSTIcms::cst60)
                    i.CST = TdfeCSTIcms::cstRep60;
            }
        }

        if (!L.rExtrai(3, "ICMSUFDest").empty()) {
            TICMSUFDest &u = Imposto.ICMSUFDest;
            u.vBCUFDest = decimal("vBCUFDest");
            u.vBCFCPUFDest = decimal("vBCFCPUFDest");
            u.pFCPUFDest = decimal("pFCPUFDest");
            u.pICMSUFDest = decimal("pICMSUFDest");
            u.pICMSInter = decimal("pICMSInter");
            u.pICMSInterPart = decimal("pICMSInterPart");
            u.vFCPUFDest = decimal("vFCPUFDest");
            u.vICMSUFDest = decimal("vICMSUFDest");
            u.vICMSUFRemet = decimal("vICMSUFRemet");
        }

        if (!L.rExtrai(3, "IPI").empty()) {
            TIPI &ipi = Imposto.IPI;
            ipi.clEnq = str("clEnq");
            ipi.CNPJProd = str("CNPJProd");
            ipi.cSelo = str("cSelo");
            ipi.qSelo = inteiro("qSelo");
            ipi.cEnq = str("cEnq");
            // A group with neither IPITrib nor IPINT gets a CST of the right
            // range: codes 00 to 49 are for entries, 50 to 99 for exits.
            ipi.CST = m_nfe.Ide.tpNF == TdfeTipoNFe::tnEntrada ? TdfeCstIpi::ipi03 : TdfeCstIpi::ipi53;
            // Searched at level 3, the level of IPI itself. A subgroup that is found overwrites
            // the default code set above, and IPINT, being read last, would prevail if both were
            // present.
            if (!L.rExtrai(3, "IPITrib").empty()) {
                ipi.CST = TextoParaCSTIPI(str("CST"));
                ipi.vBC = decimal("vBC");
                ipi.qUnid = decimal("qUnid");
                ipi.vUnid = decimal("vUnid");
                ipi.pIPI = decimal("pIPI");
                ipi.vIPI = decimal("vIPI");
            }
            if (!L.rExtrai(3, "IPINT").empty())
                ipi.CST = TextoParaCSTIPI(str("CST"));
        }

        if (!L.rExtrai(3, "II").empty()) {
            Imposto.II.vBc = decimal("vBC");
            Imposto.II.vDespAdu = decimal("vDespAdu");
            Imposto.II.vII = decimal("vII");
            Imposto.II.vIOF = decimal("vIOF");
        }

        // Percentage and quantity fields are both read whatever the CST is; those that the group
        // does not contain come out as 0. COFINS follows the same scheme.
        if (!L.rExtrai(3, "PIS").empty()) {
            TPIS &p = Imposto.PIS;
            p.CST = TextoParaCSTPIS(str("CST"));
            p.vBC = decimal("vBC");
            p.pPIS = decimal("pPIS");
            p.vPIS = decimal("vPIS");
            p.qBCProd = decimal("qBCProd");
            p.vAliqProd = decimal("vAliqProd");
        }

        if (!L.rExtrai(3, "PISST").empty()) {
            TPISST &p = Imposto.PISST;
            p.vBc = decimal("vBC");
            p.pPis = decimal("pPIS");
            p.qBCProd = decimal("qBCProd");
            p.vAliqProd = decimal("vAliqProd");
            p.vPIS = decimal("vPIS");
            p.indSomaPISST = TextoParaIndSomaPISST(str("indSomaPISST"));
        }

        if (!L.rExtrai(3, "COFINS").empty()) {
            TCOFINS &c = Imposto.COFINS;
            c.CST = TextoParaCSTCOFINS(str("CST"));
            c.vBC = decimal("vBC");
            c.pCOFINS = decimal("pCOFINS");
            c.qBCProd = decimal("qBCProd");
            c.vAliqProd = decimal("vAliqProd");
            c.vCOFINS = decimal("vCOFINS");
        }

        if (!L.rExtrai(3, "COFINSST").empty()) {
            TCOFINSST &c = Imposto.COFINSST;
            c.vBC = decimal("vBC");
            c.pCOFINS = decimal("pCOFINS");
            c.qBCProd = decimal("qBCProd");
            c.vAliqProd = decimal("vAliqProd");
            c.vCOFINS = decimal("vCOFINS");
            c.indSomaCOFINSST = TextoParaIndSomaCOFINSST(str("indSomaCOFINSST"));
        }

        // cMunFG is where the tax is due and is separate from cMun, so the two tags are read into
        // separate fields.
        if (!L.rExtrai(3, "ISSQN").empty()) {
            TISSQN &s = Imposto.ISSQN;
            s.vBC = decimal("vBC");
            s.vAliq = decimal("vAliq");
            s.vISSQN = decimal("vISSQN");
            s.cMunFG = inteiro("cMunFG");
            s.cListServ = str("cListServ");
            s.cSitTrib = TextoParaISSQNcSitTrib(str("cSitTrib"));
            s.vDeducao = decimal("vDeducao");
            s.vOutro = decimal("vOutro");
            s.vDescIncond = decimal("vDescIncond");
            s.vDescCond = decimal("vDescCond");
            s.vISSRet = decimal("vISSRet");
            s.indISS = TextoParaIndISS(str("indISS"));
            s.cServico = str("cServico");
            s.cMun = inteiro("cMun");
            s.cPais = inteiro("cPais");
            s.nProcesso = str("nProcesso");
            s.indIncentivo = TextoParaIndIncentivo(str("indIncentivo"));
        }
    }

    if (!L.rExtrai(2, "impostoDevol").empty()) {
        item.pDevol = decimal("pDevol");
        // Level 2 is now impostoDevol, so this finds the IPI group of the returned goods and not
        // the one inside imposto.
        if (!L.rExtrai(3, "IPI").empty())
            item.vIPIDevol = decimal("vIPIDevol");
    }

    if (!L.rExtrai(2, "obsItem").empty()) {
        if (!L.rExtrai(3, "obsCont").empty()) {
            // The name of the note is an attribute of the group's opening tag, and its text is a
            // nested element, hence the two kinds of read.
            item.obsCont.xCampo = L.rAtributo("xCampo");
            item.obsCont.xTexto = str("xTexto");
        }
        if (!L.rExtrai(3, "obsFisco").empty()) {
            item.obsFisco.xCampo = L.rAtributo("xCampo");
            item.obsFisco.xTexto = str("xTexto");
        }
    }
}

// Runs after lerItens has put the full text back. Without a total group the totals keep their
// previous values; the three subgroups are optional and independent of one another.
void TNFeR::lerTotais()
{
    TLeitor &L = m_leitor;
    if (L.rExtrai(1, "total").empty())
        return;
    TTotal &Total = m_nfe.Total;

    if (!L.rExtrai(2, "ICMSTot").empty()) {
        TICMSTot &t = Total.ICMSTot;
        t.vBC = decimal("vBC");
        t.vICMS = decimal("vICMS");
        t.vICMSDeson = decimal("vICMSDeson");
        t.vFCPUFDest = decimal("vFCPUFDest");
        t.vICMSUFDest = decimal("vICMSUFDest");
        t.vICMSUFRemet = decimal("vICMSUFRemet");
        t.vFCP = decimal("vFCP");
        t.vBCST = decimal("vBCST");
        t.vST = decimal("vST");
        t.vFCPST = decimal("vFCPST");
        t.vFCPSTRet = decimal("vFCPSTRet");
        t.qBCMono = decimal("qBCMono");
        t.vICMSMono = decimal("vICMSMono");
        t.qBCMonoReten = decimal("qBCMonoReten");
        t.vICMSMonoReten = decimal("vICMSMonoReten");
        t.qBCMonoRet = decimal("qBCMonoRet");
        t.vICMSMonoRet = decimal("vICMSMonoRet");
        t.vProd = decimal("vProd");
        t.vFrete = decimal("vFrete");
        t.vSeg = decimal("vSeg");
        t.vDesc = decimal("vDesc");
        t.vII = decimal("vII");
        t.vIPI = decimal("vIPI");
        t.vIPIDevol = decimal("vIPIDevol");
        t.vPIS = decimal("vPIS");
        t.vCOFINS = decimal("vCOFINS");
        t.vOutro = decimal("vOutro");
        t.vNF = decimal("vNF");
        t.vTotTrib = decimal("vTotTrib");
    }

    if (!L.rExtrai(2, "ISSQNtot").empty()) {
        TISSQNtot &t = Total.ISSQNtot;
        t.vServ = decimal("vServ");
        t.vBC = decimal("vBC");
        t.vISS = decimal("vISS");
        t.vPIS = decimal("vPIS");
        t.vCOFINS = decimal("vCOFINS");
        // The competence date, the deductions and the tax regime are looked for from layout 3.00
        // on; older documents leave these fields unchanged.
        if (m_versao >= kVersao3) {
            t.dCompet = TDateTime(data("dCompet"));
            t.vDeducao = decimal("vDeducao");
            t.vOutro = decimal("vOutro");
            t.vDescIncond = decimal("vDescIncond");
            t.vDescCond = decimal("vDescCond");
            t.vISSRet = decimal("vISSRet");
            const std::string regime = str("cRegTrib");
            // An absent regime gets its own value here and is not passed to the converter as the
            // empty text.
            t.cRegTrib = regime.empty() ? TdfeRegTribISSQN::RTISSNenhum : TextoParaRegTribISSQN(regime);
        }
    }

    if (!L.rExtrai(2, "retTrib").empty()) {
        TretTrib &t = Total.retTrib;
        t.vRetPIS = decimal("vRetPIS");
        t.vRetCOFINS = decimal("vRetCOFINS");
        t.vRetCSLL = decimal("vRetCSLL");
        t.vBCIRRF = decimal("vBCIRRF");
        t.vIRRF = decimal("vIRRF");
        t.vBCRetPrev = decimal("vBCRetPrev");
        t.vRetPrev = decimal("vRetPrev");
    }
}

// Reads three level 1 groups in turn: transport, billing and payments. The payments come last
// because older layouts leave the method before them.
void TNFeR::lerTransporteCobrancaPagamento()
{
    TLeitor &L = m_leitor;

    if (!L.rExtrai(1, "transp").empty()) {
        TTransp &Transp = m_nfe.Transp;
        Transp.modFrete = TextoParaModalidadeFrete(str("modFrete"));
        Transp.vagao = str("vagao");
        Transp.balsa = str("balsa");

        if (!L.rExtrai(2, "transporta").empty()) {
            TTransporta &t = Transp.Transporta;
            t.CNPJCPF = L.rCampoCNPJCPF();
            t.xNome = str("xNome");
            t.IE = str("IE");
            t.xEnder = str("xEnder");
            t.xMun = str("xMun");
            t.UF = str("UF");
        }
        if (!L.rExtrai(2, "retTransp").empty()) {
            TretTransp &r = Transp.retTransp;
            r.vServ = decimal("vServ");
            r.vBCRet = decimal("vBCRet");
            r.pICMSRet = decimal("pICMSRet");
            r.vICMSRet = decimal("vICMSRet");
            r.CFOP = esp("CFOP");
            // Strict conversion, unlike inteiro elsewhere: a text that is not a 32-bit integer
            // ends the reading with EConvertError.
            r.cMunFG = textoParaInteiro(str("cMunFG"));
        }
        if (!L.rExtrai(2, "veicTransp").empty()) {
            Transp.veicTransp.placa = str("placa");
            Transp.veicTransp.UF = str("UF");
            Transp.veicTransp.RNTC = str("RNTC");
        }
        Transp.Reboque.Clear();
        for (int i = 1; !L.rExtrai(2, "reboque", "", i).empty(); ++i) {
            TReboqueCollectionItem &r = Transp.Reboque.New();
            r.placa = str("placa");
            r.UF = str("UF");
            r.RNTC = str("RNTC");
        }
        Transp.Vol.Clear();
        for (int i = 1; !L.rExtrai(2, "vol", "", i).empty(); ++i) {
            TVolCollectionItem &v = Transp.Vol.New();
            v.qVol = inteiro("qVol");
            v.esp = str("esp");
            v.marca = str("marca");
            v.nVol = str("nVol");
            v.pesoL = decimal("pesoL");
            v.pesoB = decimal("pesoB");
            v.Lacres.Clear();
            // Seals are nested in their volume, so this loop must follow the volume's own fields;
            // the next "vol" search goes back to level 2.
            for (int j = 1; !L.rExtrai(3, "lacres", "", j).empty(); ++j)
                v.Lacres.New().nLacre = str("nLacre");
        }
    }

    if (!L.rExtrai(1, "cobr").empty()) {
        TCobr &Cobr = m_nfe.Cobr;
        // fat and dup are extracted at level 1, the level of cobr itself. The test on cobr decides
        // whether they are looked for at all.
        if (!L.rExtrai(1, "fat").empty()) {
            Cobr.Fat.nFat = str("nFat");
            Cobr.Fat.vOrig = decimal("vOrig");
            Cobr.Fat.vDesc = decimal("vDesc");
            Cobr.Fat.vLiq = decimal("vLiq");
        }
        Cobr.Dup.Clear();
        for (int i = 1; !L.rExtrai(1, "dup", "", i).empty(); ++i) {
            TDupCollectionItem &d = Cobr.Dup.New();
            d.nDup = str("nDup");
            d.dVenc = TDateTime(data("dVenc"));
            d.vDup = decimal("vDup");
        }
    }

    // The return comes before Clear, so for these layouts a payment list already in the document
    // stays as it is.
    if (m_versao < kVersao3)
        return; // the payments group exists from layout 3.00 on
    TpagCollection &pag = m_nfe.pag;
    pag.Clear();
    const char *grupoPagamento = "pag";
    // In the 3.x layouts each pag group is one payment. From 4.00 on a single pag encloses the
    // change amount and repeated detPag groups, so vTroco is read from pag and the loop switches
    // to detPag.
    if (m_versao >= kVersao4) {
        if (!L.rExtrai(1, "pag").empty())
            pag.vTroco = decimal("vTroco");
        grupoPagamento = "detPag";
    }
    for (int i = 1; !L.rExtrai(1, grupoPagamento, "", i).empty(); ++i) {
        TpagCollectionItem &p = pag.New();
        p.indPag = TextoParaIndicadorPagamento(str("indPag"));
        p.tPag = TextoParaFormaPagamento(str("tPag"));
        p.xPag = str("xPag");
        p.vPag = decimal("vPag");
        p.dPag = TDateTime(data("dPag"));
        p.CNPJPag = str("CNPJPag");
        p.UFPag = str("UFPag");
        // Card data is optional within a payment; the new entry keeps its defaults for these
        // fields when there is none. It is read last because it replaces the payment as the
        // current group.
        if (!L.rExtrai(2, "card").empty()) {
            p.tpIntegra = TextoParaTpIntegra(str("tpIntegra"));
            p.CNPJ = str("CNPJ");
            p.tBand = TextoParaBandeiraCartao(str("tBand"));
            p.cAut = str("cAut");
            p.CNPJReceb = str("CNPJReceb");
            p.idTermPag = str("idTermPag");
        }
    }
}

// Reads the groups that follow the payments, then the signature, the supplement and the protocol.
// They do not depend on one another, but the signature fields need Grupo set back to the whole
// text first.
void TNFeR::lerGruposFinais()
{
    TLeitor &L = m_leitor;

    if (!L.rExtrai(1, "infIntermed").empty()) {
        m_nfe.infIntermed.CNPJ = str("CNPJ");
        m_nfe.infIntermed.idCadIntTran = str("idCadIntTran");
    }

    if (!L.rExtrai(1, "infAdic").empty()) {
        TInfAdic &a = m_nfe.InfAdic;
        a.infAdFisco = str("infAdFisco");
        a.infCpl = str("infCpl");
        a.obsCont.Clear();
        // Level 2 keeps the search within infAdic. Notes with the same tag inside an item are read
        // by lerImpostos into that item.
        for (int i = 1; !L.rExtrai(2, "obsCont", "", i).empty(); ++i) {
            TobsContCollectionItem &o = a.obsCont.New();
            o.xCampo = L.rAtributo("xCampo");
            o.xTexto = str("xTexto");
        }
        a.obsFisco.Clear();
        for (int i = 1; !L.rExtrai(2, "obsFisco", "", i).empty(); ++i) {
            TobsFiscoCollectionItem &o = a.obsFisco.New();
            o.xCampo = L.rAtributo("xCampo");
            o.xTexto = str("xTexto");
        }
        a.procRef.Clear();
        for (int i = 1; !L.rExtrai(2, "procRef", "", i).empty(); ++i) {
            TprocRefCollectionItem &p = a.procRef.New();
            p.nProc = str("nProc");
            p.indProc = TextoParaIndicadorProcesso(str("indProc"));
            p.tpAto = TextoParaTpAto(str("tpAto"));
        }
    }

    if (!L.rExtrai(1, "exporta").empty()) {
        TExporta &e = m_nfe.exporta;
        e.UFembarq = str("UFEmbarq");
        e.xLocEmbarq = str("xLocEmbarq");
        e.UFSaidaPais = str("UFSaidaPais");
        e.xLocExporta = str("xLocExporta");
        e.xLocDespacho = str("xLocDespacho");
    }

    if (!L.rExtrai(1, "compra").empty()) {
        m_nfe.compra.xNEmp = str("xNEmp");
        m_nfe.compra.xPed = str("xPed");
        m_nfe.compra.xCont = str("xCont");
    }

    if (!L.rExtrai(1, "cana").empty()) {
        Tcana &c = m_nfe.cana;
        c.safra = str("safra");
        c.ref = str("ref");
        c.qTotMes = decimal("qTotMes");
        c.qTotAnt = decimal("qTotAnt");
        c.qTotGer = decimal("qTotGer");
        c.vFor = decimal("vFor");
        c.vTotDed = decimal("vTotDed");
        c.vLiqFor = decimal("vLiqFor");
        c.fordia.Clear();
        for (int i = 1; !L.rExtrai(2, "forDia", "", i).empty(); ++i) {
            TForDiaCollectionItem &d = c.fordia.New();
            // The day is an attribute of forDia and goes through the strict conversion, so a text
            // that is not an integer ends the reading with EConvertError.
            d.dia = textoParaInteiro(L.rAtributo("dia"));
            d.qtde = decimal("qtde");
        }
        c.deduc.Clear();
        for (int i = 1; !L.rExtrai(2, "deduc", "", i).empty(); ++i) {
            TDeducCollectionItem &d = c.deduc.New();
            d.xDed = str("xDed");
            d.vDed = decimal("vDed");
        }
    }

    if (!L.rExtrai(1, "infRespTec").empty()) {
        TinfRespTec &r = m_nfe.infRespTec;
        r.CNPJ = str("CNPJ");
        r.xContato = str("xContato");
        r.email = str("email");
        r.fone = str("fone");
        r.idCSRT = inteiro("idCSRT");
        r.hashCSRT = str("hashCSRT");
    }

    // The first signature in the text is the document's own (it precedes protNFe).
    L.Grupo = L.Arquivo;
    // The element name is part of the search text, so that the URI found is that of the Reference
    // element. The reads below search the same whole text and take no group of their own.
    m_nfe.signature.URI = L.rAtributo("Reference URI=");
    m_nfe.signature.DigestValue = str("DigestValue");
    m_nfe.signature.SignatureValue = str("SignatureValue");
    m_nfe.signature.X509Certificate = str("X509Certificate");

    if (!L.rExtrai(1, "infNFeSupl").empty()) {
        // A QR code in a CDATA section reaches here as plain text.
        m_nfe.infNFeSupl.qrCode = str("qrCode");
        m_nfe.infNFeSupl.urlChave = str("urlChave");
    }

    if (!L.rExtrai(1, "agropecuario").empty()) {
        Tagropecuario &a = m_nfe.agropecuario;
        // The transit guide and the pesticide list are treated as alternatives: when a guide is
        // present, defensivo is neither read nor cleared.
        if (!L.rExtrai(2, "guiaTransito").empty()) {
            a.guiaTransito.UFGuia = str("UFGuia");
            a.guiaTransito.tpGuia = TextoParaTpGuia(str("tpGuia"));
            a.guiaTransito.serieGuia = str("serieGuia");
            // Stored as text without leading zeros: "000123" becomes "123", and an absent number
            // becomes "0".
            a.guiaTransito.nGuia = std::to_string(inteiro("nGuia"));
        } else {
            a.defensivo.Clear();
            for (int i = 1; !L.rExtrai(2, "defensivo", "", i).empty(); ++i) {
                TdefensivoCollectionItem &d = a.defensivo.New();
                d.nReceituario = str("nReceituario");
                d.CPFRespTec = str("CPFRespTec");
            }
        }
    }

    // Present when the document carries its authorization protocol; otherwise procNFe is left
    // unchanged. digVal is the digest stated in the protocol and is stored apart from the
    // DigestValue of the signature, without a comparison between them.
    if (!L.rExtrai(1, "protNFe").empty()) {
        auto &p = m_nfe.procNFe;
        p.tpAmb = TextoParaTipoAmbiente(str("tpAmb"));
        p.verAplic = str("verAplic");
        p.chNFe = str("chNFe");
        p.dhRecbto = TDateTime(dataHora("dhRecbto"));
        p.nProt = str("nProt");
        p.digVal = str("digVal");
        p.cStat = inteiro("cStat");
        p.xMotivo = str("xMotivo");
        p.cMsg = inteiro("cMsg");
        p.xMsg = str("xMsg");
    }
}

// Entry point for a whole document. The result is true whenever it returns; a DOCTYPE, a missing
// Id or versao and a failed strict conversion throw instead, and nfe may then be partly filled.
bool LerXmlNFe(TNFe &nfe, std::string_view xml)
{
    // No NF-e declares a document type; one that does is outside XML this
    // system does not read, whatever its entities would say.
    constexpr std::string_view doctype = "<!DOCTYPE";
    // The pattern is in capitals and the lambda raises only the characters of the document, so
    // "<!doctype" and "<!DocType" match as well. std::search passes the document's character first
    // and the pattern's second, which the lambda depends on. The whole text is scanned, so the
    // sequence is refused wherever it stands, even inside a comment or a CDATA section.
    const auto achado = std::search(xml.begin(), xml.end(), doctype.begin(), doctype.end(), [](char a, char b) {
        return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
    });
    if (achado != xml.end())
        throw std::runtime_error("Documento XML com DOCTYPE não é aceito");
    TNFeR leitor(nfe);
    // The preparation has to come before LerXml, which searches Arquivo directly and expects text
    // such as a CDATA QR code to be plain already.
    leitor.Leitor().Arquivo = prepararXmlLeitura(xml);
    return leitor.LerXml();
}

} // namespace zel::nfe
