/*
 * Joins a signed NFe and its authorization protocol into one nfeProc document. GerarXML takes the
 * two texts from XML_NFe and XML_prot or, when both are empty, has carregarDeArquivos fill them
 * from the files the paths name. The protocol then comes from a receipt answer, from a situation
 * answer or from the object's own fields through protocoloDosCampos. Tags are found by plain text
 * search, not by an XML parser, so the NFe element is cut out exactly as it was written. Problems
 * are reported through Gerador.ListaDeAlertas, which also decides the result.
 */
#include "nfe/xml/proc_nfe.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace zel::nfe {

namespace {

const char *const msgArquivoNaoEncontrado = "Arquivo não encontrado";
const char *const msgNenhumValor = "Nenhum valor informado";

// On failure `text` is left untouched, so a caller that passes an empty string still has an empty
// one. Binary mode keeps line ends as they are in the file.
bool readTextFile(const std::string &path, std::string &text)
{
    if (path.empty() || !std::filesystem::is_regular_file(path))
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    // A UTF-8 byte order mark is dropped, since it would otherwise stand inside the text.
    // Searching with rfind from position 0 tests the start of the text only.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0)
        text.erase(0, 3);
    return true;
}

/// The text between `open` and the next `close` after it, or empty.
std::string between(const std::string &text, const std::string &open, const std::string &close,
                    std::size_t from = 0)
{
    const std::size_t start = text.find(open, from);
    if (start == std::string::npos)
        return {};
    const std::size_t contentStart = start + open.size();
    const std::size_t end = text.find(close, contentStart);
    if (end == std::string::npos)
        return {};
    return text.substr(contentStart, end - contentStart);
}

/// The content of the first element named `tag` (attributes allowed on it).
std::string firstContent(const std::string &text, const std::string &tag)
{
    std::size_t pos = 0;
    while ((pos = text.find("<" + tag, pos)) != std::string::npos) {
        const std::size_t after = pos + 1 + tag.size();
        // The character after the name must end it, so a search for "cStat" does not stop at
        // "<cStatus>". On a longer name the search goes on behind the match.
        if (after < text.size() && (text[after] == '>' || text[after] == ' ')) {
            const std::size_t gt = text.find('>', after);
            if (gt == std::string::npos)
                return {};
            // A self-closed element such as <xMsg/> has no end tag of its own; without this test
            // the search would run on to the end tag of a later element.
            if (text[gt - 1] == '/')
                return {};
            const std::size_t end = text.find("</" + tag + ">", gt + 1);
            if (end == std::string::npos)
                return {};
            return text.substr(gt + 1, end - gt - 1);
        }
        pos = after;
    }
    return {};
}

// The content goes in unescaped: callers pass EscaparXML output, formatted values, or text cut
// from XML that is already escaped.
std::string element(const std::string &tag, const std::string &content)
{
    return "<" + tag + ">" + content + "</" + tag + ">";
}

} // namespace

// Copies the data but not Gerador, so the target keeps its own alerts and output. The XML texts
// are copied too, and GerarXML on the target then uses them without reading files.
void TProcNFe::Assign(const TProcNFe &Source)
{
    PathNFe = Source.PathNFe;
    PathRetConsReciNFe = Source.PathRetConsReciNFe;
    PathRetConsSitNFe = Source.PathRetConsSitNFe;
    tpAmb = Source.tpAmb;
    verAplic = Source.verAplic;
    chNFe = Source.chNFe;
    dhRecbto = Source.dhRecbto;
    nProt = Source.nProt;
    digVal = Source.digVal;
    cStat = Source.cStat;
    xMotivo = Source.xMotivo;
    cMsg = Source.cMsg;
    xMsg = Source.xMsg;
    Versao = Source.Versao;
    XML_NFe = Source.XML_NFe;
    XML_prot = Source.XML_prot;
    Fuso = Source.Fuso;
}

std::string TProcNFe::protocoloDosCampos() const
{
    // The infProt Id needs the prefix "ID": nProt "135" gives "ID135", while a value already
    // holding "ID" is used as it is.
    const std::string id = nProt.find("ID") != std::string::npos ? nProt : "ID" + nProt;
    std::string recebimento = FormatarDataHora(dhRecbto);
    // The comparison is by characters: "4.00" and "3.10" get a UTC offset on the receipt time,
    // "2.00" does not.
    if (Versao >= "3.10") {
        // The offset normally follows the two letters that start verAplic. When these are "SV"
        // they name no state, so the first two digits of the key are used instead, for example 35
        // from "3524...".
        const std::string uf = verAplic.substr(0, 2);
        const int offset = uf == "SV" ? Fuso.offsetMinutos(std::atoi(chNFe.substr(0, 2).c_str()), dhRecbto)
                                      : Fuso.offsetMinutosSigla(uf, dhRecbto);
        recebimento = FormatarDataHoraComOffset(dhRecbto, offset);
    }
    return "<protNFe versao=\"" + EscaparXML(Versao) + "\"><infProt Id=\"" + EscaparXML(id) + "\">"
           + element("tpAmb", TipoAmbienteParaTexto(tpAmb)) + element("verAplic", EscaparXML(verAplic))
           + element("chNFe", EscaparXML(chNFe)) + element("dhRecbto", recebimento)
           + element("nProt", EscaparXML(nProt)) + element("digVal", EscaparXML(digVal))
           + element("cStat", std::to_string(cStat)) + element("xMotivo", EscaparXML(xMotivo))
           + element("cMsg", std::to_string(cMsg)) + element("xMsg", EscaparXML(xMsg))
           + "</infProt></protNFe>";
}

// Overwrites chNFe with the key found in the NFe file, and XML_NFe and XML_prot with whatever was
// read, even if that is empty. Failures raise alerts, not exceptions, and the remaining steps
// still run.
void TProcNFe::carregarDeArquivos()
{
    std::string nfeText;
    if (!readTextFile(PathNFe, nfeText))
        Gerador.wAlerta("XR04", "NFE", "NFE", msgArquivoNaoEncontrado);

    // From Id="NFe3524..." this takes the digits alone, up to the closing quote. An unread file
    // leaves nfeText empty, so the key is empty as well and the next alert follows.
    chNFe = between(nfeText, "Id=\"NFe", "\"");
    if (Aparar(chNFe).empty())
        Gerador.wAlerta("XR01", "ID/NFE", "Numero da chave da NFe", msgNenhumValor);

    std::string protocolo;
    const bool temRecibo = !PathRetConsReciNFe.empty();
    const bool temSituacao = !PathRetConsSitNFe.empty();
    if (!temRecibo && !temSituacao) {
        if (!chNFe.empty() || !nProt.empty())
            protocolo = protocoloDosCampos();
        else
            Gerador.wAlerta("XR06", "RECIBO/SITUAÇÃO", "RECIBO/SITUAÇÃO", msgArquivoNaoEncontrado);
    } else if (temRecibo && !temSituacao) {
        std::string recibo;
        if (readTextFile(PathRetConsReciNFe, recibo)) {
            std::size_t pos = 0;
            while ((pos = recibo.find("<protNFe", pos)) != std::string::npos) {
                const std::size_t end = recibo.find("</protNFe>", pos);
                if (end == std::string::npos)
                    break;
                // The group is cut with both its tags; 10 is the length of "</protNFe>".
                const std::string grupo = recibo.substr(pos, end + 10 - pos);
                if (firstContent(grupo, "chNFe") == chNFe)
                    nProt = firstContent(grupo, "nProt");
                if (!Aparar(nProt).empty()) {
                    protocolo = grupo;
                    Gerador.ListaDeAlertas.clear();
                    break;
                }
                Gerador.wAlerta("XR01", "PROTOCOLO/NFe", "Numero do protocolo", msgNenhumValor);
                pos = end + 10;
            }
        } else {
            Gerador.wAlerta("XR06", "PROTOCOLO", "PROTOCOLO", msgArquivoNaoEncontrado);
        }
    } else if (temSituacao && !temRecibo) {
        std::string situacao;
        if (readTextFile(PathRetConsSitNFe, situacao)) {
            const std::string status = firstContent(situacao, "cStat");
            // For these three statuses the protocol number and receipt time are taken from
            // infCanc, for the others from infProt. The status, reason and key below are the first
            // ones in the whole answer.
            const bool cancelada = status == "101" || status == "151" || status == "155";
            const std::string secao = cancelada ? between(situacao, "<infCanc", "</infCanc>")
                                                : between(situacao, "<infProt", "</infProt>");
            nProt = firstContent(secao, "nProt");
            protocolo = "<protNFe versao=\"" + Versao + "\"><infProt Id=\"ID" + nProt + "\">"
                        + element("tpAmb", firstContent(situacao, "tpAmb"))
                        + element("verAplic", firstContent(situacao, "verAplic"))
                        + element("chNFe", firstContent(situacao, "chNFe"))
                        + element("dhRecbto", firstContent(secao, "dhRecbto"))
                        + element("nProt", nProt) + element("digVal", firstContent(secao, "digVal"))
                        + element("cStat", firstContent(situacao, "cStat"))
                        + element("xMotivo", firstContent(situacao, "xMotivo"))
                        + element("cMsg", firstContent(situacao, "cMsg"))
                        + element("xMsg", firstContent(situacao, "xMsg")) + "</infProt></protNFe>";
        } else {
            Gerador.wAlerta("XR06", "SITUAÇÃO", "SITUAÇÃO", msgArquivoNaoEncontrado);
        }
    }
    XML_NFe = nfeText;
    XML_prot = protocolo;
}

bool TProcNFe::GerarXML()
{
    Gerador.ListaDeAlertas.clear();
    // Files are read only when both texts are empty. Texts set by the caller, or left by an
    // earlier call, are used again even if the paths have changed since.
    if (XML_NFe.empty() && XML_prot.empty())
        carregarDeArquivos();
    if (!Gerador.ListaDeAlertas.empty() || XML_NFe.empty() || XML_prot.empty())
        return Gerador.ListaDeAlertas.empty();

    // Starting at the element skips an XML declaration or wrapper before it, which could not stand
    // inside nfeProc.
    const std::size_t start = XML_NFe.find("<NFe xmlns");
    const std::size_t end = start == std::string::npos ? std::string::npos : XML_NFe.find("</NFe>", start);
    if (end == std::string::npos) {
        // Never a partial document: without a whole NFe element nothing is written.
        Gerador.ArquivoFormatoXML.clear();
        Gerador.wAlerta("XR02", "NFe", "NFE", "Documento sem o elemento NFe");
        return false;
    }
    Gerador.ArquivoFormatoXML.clear();
    Gerador.wGrupo("?xml version=\"1.0\" encoding=\"UTF-8\"?", "", false);
    Gerador.wGrupo("nfeProc versao=\"" + Versao + "\" xmlns=\"" + NAMESPACE_NFE + "\"");
    // The 6 takes in "</NFe>". The element must stay unchanged character for character, because
    // its signature covers the content.
    Gerador.wTexto(XML_NFe.substr(start, end + 6 - start));
    Gerador.wTexto(XML_prot);
    Gerador.wGrupo("/nfeProc");
    return Gerador.ListaDeAlertas.empty();
}

} // namespace zel::nfe
