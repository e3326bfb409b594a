/*
 * Turns tagged text into printer commands and sends them through Device, with the command set
 * supplied by the dialect in m_dialect. Imprimir joins the buffered lines with the given text,
 * converts the code page, has m_tags expand the tags through DoTraduzirTag and DoTraduzirTagBloco,
 * and passes the bytes to EnviarStringDevice, which opens the port and adds the initialisation
 * when needed. Single commands go through ImprimirCmd, which prints pending lines first.
 * Translating a tag also changes shared state such as FonteStatus and the Config members, so tag
 * order matters. Readings go through TxRx, whose byte count tells answering printers from silent
 * ones.
 */
#include "module/printer/pos_printer.h"
#include "common/util/write_all.h"

#include "common/util/text.h"

#include "common/util/base64.h"
#include "common/util/datetime.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

namespace zel::printer {

namespace {

// How long a printer that never answered its status is left unasked after a
// silent reading.
constexpr std::chrono::seconds kSilenciosaPor{60};

// Leaves out untouched on failure, which lets callers set a default beforehand. Ten characters at
// most, sign included, are accepted.
bool TryInt(const std::string &text, int &out)
{
    const std::string t = Trim(text);
    if (t.empty() || t.size() > 10)
        return false;
    std::size_t i = 0;
    bool negative = false;
    if (t[0] == '-' || t[0] == '+') {
        negative = t[0] == '-';
        i = 1;
    }
    if (i == t.size())
        return false;
    long long v = 0;
    for (; i < t.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(t[i])))
            return false;
        v = v * 10 + (t[i] - '0');
    }
    // Ten digits can exceed an int, so the sum is kept in a long long and checked before
    // narrowing.
    if (v > 2147483647LL)
        return false;
    out = static_cast<int>(negative ? -v : v);
    return true;
}

// Accepts 1, 0, true and false in upper or lower case. Other text leaves out as it was, and the
// logo_imprimir tag depends on that.
bool TryBool(const std::string &text, bool &out)
{
    std::string t = Trim(text);
    for (char &c : t)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (t == "1" || t == "true") {
        out = true;
        return true;
    }
    if (t == "0" || t == "false") {
        out = false;
        return true;
    }
    return false;
}

// Values outside 0 to 255 and text that is not a number keep the present setting: "300" changes
// nothing.
void SetByteFrom(const std::string &content, std::uint8_t &target)
{
    int v;
    if (TryInt(content, v) && v >= 0 && v <= 255)
        target = static_cast<std::uint8_t>(v);
}

// Makes command bytes legible in the log: ESC followed by "@" becomes "[ESC]@", and byte 0xE9
// becomes "#E9".
std::string Readable(const std::string &bytes)
{
    static const char *names[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
                                    "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
                                    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 32) {
            out += "[";
            out += names[c];
            out += "]";
        } else if (c >= 127) {
            static const char *hex = "0123456789ABCDEF";
            out += "#";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Tests form alone: a length divisible by four, at most two "=" at the end, and the Base64
// alphabet before them. The dot in "logo.bmp" is enough to fail it, and TraduzirBmp then takes the
// text as a file name.
bool IsBase64(const std::string &text)
{
    if (text.empty() || text.size() % 4 != 0)
        return false;
    std::size_t pad = 0;
    while (pad < text.size() && text[text.size() - 1 - pad] == '=')
        ++pad;
    if (pad > 2)
        return false;
    for (std::size_t i = 0; i < text.size() - pad; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!(std::isalnum(c) || c == '+' || c == '/'))
            return false;
    }
    return true;
}

std::string OnlyDigits(const std::string &text)
{
    std::string out;
    for (char c : text)
        if (std::isdigit(static_cast<unsigned char>(c)))
            out += c;
    return out;
}

// Brings the digits to exactly this width. Short ones get zeros in front and long ones lose their
// tail: at width 12, "7891234567895" becomes "789123456789".
std::string PadLeftZeros(std::string digits, std::size_t width)
{
    if (digits.size() > width)
        return digits.substr(0, width);
    return std::string(width - digits.size(), '0') + digits;
}

// The tags by group, with a flag for those that enclose content and go to DoTraduzirTagBloco.
// Groups and tags run parallel to HelpTexts, so an addition here needs its text at the same
// position there.
const std::vector<std::pair<std::vector<std::string>, bool>> &Vocabulary()
{
    static const std::vector<std::pair<std::vector<std::string>, bool>> groups = {
        {{"<e>", "</e>", "<a>", "</a>", "<n>", "</n>", "<s>", "</s>", "<c>", "</c>", "<i>", "</i>", "</fn>", "</fa>",
          "</fb>", "<in>", "</in>", "</ae>", "</ce>", "</ad>", "</linha_simples>", "</linha_dupla>", "</pular_linhas>",
          "</logo>", "</corte>", "</corte_parcial>", "</corte_total>", "</abre_gaveta>", "</beep>", "</zera>", "</lf>",
          "</cr>", "</reset>"},
         false},
        {{"<ad>", "<ae>", "<ce>", "<ean8>", "<ean13>", "<std>", "<inter>", "<code11>", "<code39>", "<code93>",
          "<code128>", "<upca>", "<upce>", "<codabar>", "<msi>", "<code128a>", "<code128b>", "<code128c>", "<qrcode>",
          "<abre_gaveta>", "<barra_mostrar>", "<barra_largura>", "<barra_altura>", "<qrcode>", "<qrcode_tipo>",
          "<qrcode_largura>", "<qrcode_error>", "<bmp>"},
         true},
        {{"<mp>", "</mp>", "</mp_imprimir>"}, false},
        {{"<mp_direcao>", "<mp_esquerda>", "<mp_topo>", "<mp_largura>", "<mp_altura>", "<mp_espaco>"}, true},
        {{"</mp_configurar>"}, false},
        {{"<mp_pos>", "<logo_imprimir>", "<logo_kc1>", "<logo_kc2>", "<logo_fatorx>", "<logo_fatory>",
          "<ignorar_tags>"},
         true},
    };
    return groups;
}

// Matched to Vocabulary by position alone; a missing or swapped entry would attach the
// explanations to the wrong tags.
const std::vector<std::vector<std::string>> &HelpTexts()
{
    static const std::vector<std::vector<std::string>> help = {
        {"Liga Expandido", "Desliga Expandido", "Liga Altura Dupla", "Desliga Altura Dupla", "Liga Negrito",
         "Desliga Negrito", "Liga Sublinhado", "Desliga Sublinhado", "Liga Condensado", "Desliga Condensado",
         "Liga Itálico", "Desliga Itálico", "Fonte Normal", "Fonte tipo A (normal)", "Fonte tipo B",
         "Liga Invertido (Fundo Preto)", "Desliga Invertido", "Alinhado a Esquerda", "Centralizado",
         "Alinhado a Direita", "Imprime Linha Simples", "Imprime Linha Dupla",
         "Pula N Linhas de acordo com propriedade do componente",
         "Imprime Logotipo já gravado na Impressora (use utilitário do fabricante)",
         "Efetua Corte, conforme configuração de \"TipoCorte\"", "Efetua Corte Parcial no papel",
         "Efetua Corte Total no papel", "Abre a Gaveta de dinheiro", "Emite um Beep",
         "Reseta as configurações de Fonte Alinhamento.<LF>Ajusta Página de Código e Espaço entre Linhas",
         "Pula uma Linha", "Envia um Retorno de Carro", "Reseta as configurações de Fonte Alinhamento"},
        {"Texto Alinhado a Direita", "Texto Alinhado a Esquerda", "Texto Centralizado", "Cod.Barras EAN8",
         "Cod.Barras EAN13", "Cod.Barras Standard 2 of 5", "Cod.Barras Interleaved 2 of 5", "Cod.Barras Code11",
         "Cod.Barras Code39", "Cod.Barras Code93", "Cod.Barras Code128", "Cod.Barras UPCA", "Cod.Barras UPCE",
         "Cod.Barras CodaBar", "Cod.Barras MSI", "Cod.Barras Code128 subtipo A", "Cod.Barras Code128 subtipo B",
         "Cod.Barras Code128 subtipo C", "Cod.Barras QrCode", "Abertura de Gaveta Específica (1 ou 2)",
         "Configura se deve exibir conteúdo abaixo do Cod.Barras: 0-Não, 1-Sim",
         "Configura a Largura das Barras do Cod.Barras: 0 a 5. (0=default)",
         "Configura a Altura do Cod.Barras: 0 a 255. (0=default)", "Cod.Barras QrCode",
         "Configura o Tipo de QrCode: 1 ou 2", "Configura a Largura do Módulo do QrCode: 1 a 16",
         "Configura o Nível de Correção de Erro do QrCode: 0 a 3",
         "Imprime Imagem BMP monocromática. Conteúdo pode ser: Path da Imagem, Stream em Base64 ou AscII Art (0 e 1)"},
        {"Liga o Modo Página", "Imprime e Desliga o Modo Página", "Imprime o conteúdo do Modo Página"},
        {"Direção Texto no Modo Página: 0-Esquerda/Direta, 1-Topo/Baixo, 2-Direita/Esquerda, 3-Baixo/Topo",
         "Posição Esquerda da região do Modo Página", "Posição Topo da região do Modo Página",
         "Largura da região do Modo Página", "Altura da região do Modo Página",
         "Espaço entre Linhas no Modo Página"},
        {"Configura a região do Modo Página"},
        {"Posição X,Y do texto no Modo Página", "Configura se deve imprimir o Logo: 0-Não, 1-Sim",
         "Configura a posição KC1 do Logo a ser impresso. Ex: 0=48",
         "Configura a posição KC2 do Logo a ser impresso. Ex: 0=48", "Configura o Fator X (largura) do Logo: 1 a 4",
         "Configura o Fator Y (altura) do Logo: 1 a 4", "Ignora todas as Tags contidas no Bloco"},
    };
    return help;
}

} // namespace

// The table is indexed by the model number, so its order must follow the model constants. Numbers
// outside it are returned as digits.
std::string ModeloName(int modelo)
{
    static const char *names[] = {"ppTexto",       "ppEscPosEpson", "ppEscBematech", "ppEscDaruma", "ppEscVox",
                                  "ppEscDiebold",  "ppEscEpsonP2",  "ppCustomPos",   "ppEscPosStar", "ppEscZJiang",
                                  "ppEscGPrinter", "ppEscDatecs",   "ppEscSunmi",    "ppExterno"};
    if (modelo >= 0 && modelo <= ppExterno)
        return names[modelo];
    return std::to_string(modelo);
}

// Indexed by the enum value without a range check, so a new status needs its name at the same
// position here.
const char *StatusName(TZarPosTipoStatus status)
{
    static const char *names[] = {"stErro",       "stApenasEscrita", "stPoucoPapel", "stSemPapel", "stGavetaAberta",
                                  "stImprimindo", "stOffLine",       "stTampaAberta", "stErroLeitura", "stSlip",
                                  "stMICR",       "stAguardandoSlip", "stTOF",       "stBOF"};
    return names[static_cast<int>(status)];
}

// ---- buffer -------------------------------------------------------------------

void TZarPosBuffer::Clear()
{
    // Clearing an empty buffer notifies nobody.
    if (m_lines.empty())
        return;
    m_lines.clear();
    if (OnChange)
        OnChange();
}

void TZarPosBuffer::Push(Linha l)
{
    // The line is stored before the notification, and the handler may print and empty the buffer,
    // so it can already be gone when Push returns.
    m_lines.push_back(std::move(l));
    if (OnChange)
        OnChange();
}

// ---- component ------------------------------------------------------------

TZarPosPrinter::TZarPosPrinter()
{
    Device.TimeOut = 300;
    Aguardar = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    // A dialect has to exist from the start, because the callbacks below and most methods use
    // m_dialect without a null check.
    CriarDialeto(ppTexto);
    const auto &groups = Vocabulary();
    const auto &help = HelpTexts();
    for (std::size_t i = 0; i < groups.size(); ++i)
        m_tags.AddTags(groups[i].first, help[i], groups[i].second);
    // The callbacks look up m_dialect when they run, so a change of model needs no new
    // registration. They hold this, which ties them to the address of the object.
    m_tags.OnTraduzirTag = [this](const std::string &t, std::string &out) { DoTraduzirTag(t, out); };
    m_tags.OnTraduzirTagBloco = [this](const std::string &t, const std::string &c, std::string &out) {
        DoTraduzirTagBloco(t, c, out);
    };
    m_tags.OnAdicionarBlocoResposta = [this](const std::string &c) { m_dialect->AdicionarBlocoResposta(c); };
    Buffer.OnChange = [this] { OnBufferChange(); };
}

TZarPosPrinter::~TZarPosPrinter()
{
    // Detached first so that no buffer change can start printing during destruction. Errors from
    // Desativar are swallowed, because an exception leaving a destructor ends the program.
    Buffer.OnChange = nullptr;
    try {
        Desativar();
    } catch (...) {
    }
    LiberarHook();
}

// Builds the dialect for a model and makes it current. The old one is destroyed when the new one
// is complete, so a failing constructor leaves the previous dialect in place.
void TZarPosPrinter::CriarDialeto(int modelo)
{
    std::unique_ptr<TZarPosPrinterClass> d;
    switch (modelo) {
    case ppEscPosEpson: d = std::make_unique<TZarEscPosEpson>(this); break;
    case ppEscBematech: d = std::make_unique<TZarEscBematech>(this); break;
    case ppEscDaruma: d = std::make_unique<TZarEscDaruma>(this); break;
    case ppEscVox: d = std::make_unique<TZarEscElgin>(this); break;
    case ppEscDiebold: d = std::make_unique<TZarEscDiebold>(this); break;
    case ppEscEpsonP2: d = std::make_unique<TZarEscEpsonP2>(this); break;
    case ppCustomPos: d = std::make_unique<TZarEscCustomPos>(this); break;
    case ppEscPosStar: d = std::make_unique<TZarEscPosStar>(this); break;
    case ppEscZJiang: d = std::make_unique<TZarEscZJiang>(this); break;
    case ppEscGPrinter: d = std::make_unique<TZarEscGPrinter>(this); break;
    case ppEscDatecs: d = std::make_unique<TZarEscDatecs>(this); break;
    case ppEscSunmi: d = std::make_unique<TZarEscSunmi>(this); break;
    default:
        // Plain text and numbers without a dialect of their own land here. Ratios of 1.0 give the
        // condensed and expanded fonts the same columns as the normal one.
        d = std::make_unique<TZarPosPrinterClass>(this);
        d->RazaoColunaFonte = {1.0, 1.0};
        break;
    }
    m_owned = std::move(d);
    m_dialect = m_owned.get();
}

void TZarPosPrinter::SetModelo(int value)
{
    if (value == m_modelo)
        return;
    // The connection is closed while the old dialect is still in place; the caller has to activate
    // again after the change.
    if (m_ativo)
        Desativar();
    GravarLog("SetModelo(" + ModeloName(value) + ")");
    if (value == ppExterno && !m_externo)
        throw EPosPrinterException("Nenhum Modelo Externo atribuído");
    // Leaving an external dialect puts back the send hook that SetModeloExterno saved when it came
    // into use.
    if (m_dialect == m_externo && m_externo)
        OnEnviarStringDevice = m_defaultHook;
    if (value == ppExterno) {
        // An external dialect belongs to the caller: m_owned stays empty and m_dialect just points
        // at it, so it must outlive its use here.
        m_owned.reset();
        m_dialect = m_externo;
    } else {
        CriarDialeto(value);
    }
    m_modelo = value;
}

void TZarPosPrinter::SetModeloExterno(TZarPosPrinterClass *obj)
{
    GravarLog("SetModeloExterno()");
    if (!obj) {
        // SetModelo runs before m_externo is cleared, because it compares the two pointers to know
        // that the saved hook must be restored.
        if (m_modelo == ppExterno)
            SetModelo(ppTexto);
        m_externo = nullptr;
        return;
    }
    if (m_ativo)
        Desativar();
    // The hook is saved just when no external dialect is in use. Replacing one external dialect by
    // another therefore keeps the hook saved first.
    if (m_dialect != m_externo || !m_externo)
        m_defaultHook = OnEnviarStringDevice;
    m_owned.reset();
    m_externo = obj;
    m_dialect = obj;
    m_modelo = ppExterno;
    obj->Configurar();
}

int TZarPosPrinter::ColunasFonteCondensada() const
{
    const double r = m_dialect->RazaoColunaFonte.Condensada;
    // The ratio is a character width relative to the normal font: 48 columns at 0.75 give 64.
    // Fractions are cut, as a partial character does not fit, and a ratio of zero or less falls
    // back to the normal count.
    return r > 0 ? static_cast<int>(std::trunc(ColunasFonteNormal / r)) : ColunasFonteNormal;
}

int TZarPosPrinter::ColunasFonteExpandida() const
{
    const double r = m_dialect->RazaoColunaFonte.Expandida;
    return r > 0 ? static_cast<int>(std::trunc(ColunasFonteNormal / r)) : ColunasFonteNormal;
}

// Condensed wins when both states are set. The result follows the tags translated so far, so
// separators and aligned blocks fit the font in force at that point.
int TZarPosPrinter::Colunas() const
{
    if (FonteStatus.Has(ftCondensado))
        return ColunasFonteCondensada();
    if (FonteStatus.Has(ftExpandido))
        return ColunasFonteExpandida();
    return ColunasFonteNormal;
}

// Opens the device and lets the dialect configure itself; does nothing when already active. Device
// errors come out as EPosPrinterException, the type that callers of this class deal with.
void TZarPosPrinter::Ativar()
{
    if (m_ativo)
        return;
    const std::string rule(80, '-');
    std::string block = rule + "\r\nATIVAR - " + FormatDateTime("dd/mm/yy hh:nn:ss:zzz", Now()) +
                        "\r\n  - Modelo.: " + m_dialect->ModeloStr + "\r\n  - TimeOut: " +
                        std::to_string(Device.TimeOut) + " milissegundos\r\n  - Porta..: " + Device.Porta() +
                        "\r\n  - Tipo...: " + device::DeviceTypeName(Device.DeviceType());
    if (Device.DeviceType() == device::dtSerial)
        block += "\r\n  - Params.: " + device::SerialParamsText(Device.Serial);
    GravarLog(block + "\r\n" + rule, false, true);

    ConfigurarHook();
    try {
        Device.Ativar();
    } catch (const device::EZarDeviceException &e) {
        throw EPosPrinterException(e.what());
    }
    m_ativo = true;
    try {
        m_dialect->Configurar();
    } catch (...) {
        // A dialect that fails to configure must not leave the component half active, so the
        // device is closed before the error goes on.
        Device.Desativar();
        m_ativo = false;
        throw;
    }
    // A fresh connection knows nothing of earlier commands; with this false, the next transmission
    // carries the initialisation.
    Inicializada = false;
    RestaurarCapacidades();
}

// Capabilities are remembered by model and port, for example "1|COM1", so changing either does not
// reuse another printer's answers.
std::string TZarPosPrinter::ChaveCapacidades() const
{
    return std::to_string(m_modelo) + "|" + Device.Porta();
}

void TZarPosPrinter::RestaurarCapacidades()
{
    const auto it = m_capacidades.find(ChaveCapacidades());
    if (it == m_capacidades.end()) {
        // -2 means not asked yet, and the Tem methods then read from the printer. -1 is set when
        // reading is impossible or failed.
        m_temGuilhotina = m_temCheque = m_temAutenticacao = m_temMICR = -2;
        return;
    }
    m_temGuilhotina = it->second.guilhotina;
    m_temCheque = it->second.cheque;
    m_temAutenticacao = it->second.autenticacao;
    m_temMICR = it->second.micr;
}

void TZarPosPrinter::Desativar()
{
    if (!m_ativo)
        return;
    GravarLog("DESATIVAR - " + FormatDateTime("dd/mm/yy hh:nn:ss:zzz", Now()));
    Device.Desativar();
    m_ativo = false;
    // The initialisation is due again on the next connection, while capabilities learnt for this
    // model and port are taken back from the map instead of being asked again.
    Inicializada = false;
    RestaurarCapacidades();
}

// Opens just the port and leaves m_ativo alone. With ControlePorta the port is closed after a
// transmission while the component stays active, and this opens it for the next one.
void TZarPosPrinter::AbrirPorta()
{
    if (Device.Ativo())
        return;
    GravarLog("Ativando a porta: " + Device.Porta());
    try {
        Device.Ativar();
    } catch (const device::EZarDeviceException &e) {
        throw EPosPrinterException(e.what());
    }
}

void TZarPosPrinter::FecharPorta()
{
    if (!Device.Ativo())
        return;
    GravarLog("Desativando a porta: " + Device.Porta());
    const bool serial = Device.DeviceType() == device::dtSerial;
    Device.Desativar();
    // On a serial port the initialised state survives closing; other connections get the
    // initialisation again when reopened.
    if (!serial)
        Inicializada = false;
}

// The dialect sees the text before and after the tags are expanded and may change it in both
// places.
std::string TZarPosPrinter::DecodificarTexto(const std::string &text)
{
    std::string s = text;
    m_dialect->AntesDecodificar(s);
    s = m_tags.DecodificarTagsFormatacao(s);
    m_dialect->DepoisDecodificar(s);
    return s;
}

void TZarPosPrinter::Imprimir(const std::string &AString, bool PulaLinha, bool DecodificarTags, bool CodificarPagina,
                              int Copias)
{
    // Empties the buffer however Imprimir ends, errors included, so a failed job does not come out
    // in front of the next one; the caller has to supply the lines again. The flag keeps
    // OnBufferChange from reacting to the clearing.
    struct ClearAtEnd {
        TZarPosPrinter &p;
        ~ClearAtEnd()
        {
            p.m_imprimindoBuffer = true;
            p.Buffer.Clear();
            p.m_imprimindoBuffer = false;
        }
    } clearAtEnd{*this};

    if (!ControlePorta && !m_ativo)
        throw EPosPrinterException("Não está Ativo");
    if (!m_ativo)
        Ativar();
    // Asks the printer before sending, unless its port was recently found silent. The question is
    // put once, to keep the delay short.
    if (VerificarImpressora && PerguntarStatus()) {
        const std::size_t recebidos = m_bytesRecebidos;
        const TZarPosPrinterStatus st = LerStatusImpressora(1);
        const auto tipo = Device.DeviceType();
        const bool conversa = tipo == device::dtTCP || tipo == device::dtSerial;
        // Silence is judged by the received byte count, not by the status itself, and just on TCP
        // and serial ports. Other device types are not classed as silent.
        const bool mudo = m_bytesRecebidos == recebidos && conversa;
        if (!mudo && conversa) {
            // A port that answered once is remembered. Later silence there no longer suspends the
            // question, and its jobs are then confirmed by EnviarStringDevice.
            m_portasComStatus.insert(Porta());
            m_portaSemStatus.clear();
        } else if (mudo && m_portasComStatus.count(Porta()) == 0) {
            // This port has not answered before: it is left alone for kSilenciosaPor, so that a
            // printer without status support does not cost a timeout on each job.
            m_portaSemStatus = Porta();
            m_silenciosaDesde = std::chrono::steady_clock::now();
            GravarLog("A impressora em " + Porta() + " não responde ao status: perguntada de novo em " +
                      std::to_string(kSilenciosaPor.count()) + " s");
        }
        // Several states may be set together and the first match gives the message, so an open
        // cover is reported ahead of the general error.
        if (st.Has(stTampaAberta))
            throw EPosPrinterException("Impressora com Tampa Aberta");
        if (st.Has(stSemPapel))
            throw EPosPrinterException("Impressora Sem Papel");
        if (st.Has(stOffLine))
            throw EPosPrinterException("Impressora Desligada");
        if (st.Has(stErro))
            throw EPosPrinterException("Impressora em Erro");
    }

    // Runs of the text: the buffer lines joined by line feeds, then AString.
    // Literal lines form runs of their own that are never decoded.
    std::vector<std::pair<std::string, bool>> runs;
    // Neighbouring pieces of the same kind are merged, so a tag opened on one buffer line can be
    // closed on another. Lines A, literal B and C become three runs: A with its line feed, B, and
    // a line feed with C.
    auto add = [&runs](const std::string &text, bool literal) {
        if (!runs.empty() && runs.back().second == literal)
            runs.back().first += text;
        else
            runs.emplace_back(text, literal);
    };
    const auto &lines = Buffer.Linhas();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        add(lines[i].Texto, lines[i].Literal);
        // Separates the lines but does not follow the last one, so AString continues on that line.
        if (i + 1 < lines.size())
            add(m_dialect->Cmd.PuloDeLinha, false);
    }
    add(AString, false);

    // The runs are joined for the log just when somebody receives it.
    if (OnGravarLog || !ArqLOG.empty()) {
        std::string all;
        for (const auto &r : runs)
            all += r.first;
        GravarLog(std::string("Imprimir, Copias:") + std::to_string(Copias) +
                  ", DecodificarTags:" + (DecodificarTags ? "SIM" : "NAO") +
                  ", TraduzirTags:" + (m_tags.TraduzirTags ? "SIM" : "NAO"));
        GravarLog(all, true);
    }

    std::string result;
    for (auto &[text, literal] : runs) {
        // The code page and the line breaks are handled before the tags are expanded. The other
        // way round, both conversions would also alter the command bytes that the tags produce.
        std::string t = CodificarPagina ? CodificarPaginaDeCodigo(text, PaginaDeCodigo) : text;
        t = NormalizarQuebras(t, m_dialect->Cmd.PuloDeLinha);
        if (DecodificarTags && !literal)
            t = DecodificarTexto(t);
        result += t;
    }
    if (PulaLinha)
        result += m_dialect->Cmd.PuloDeLinha;

    // Copies are separate transmissions, so when one fails the earlier ones have already been
    // sent. Zero copies send nothing.
    for (int i = 0; i < Copias; ++i)
        EnviarStringDevice(result, true);
}

// False just while the present port is the one last found silent and the pause is still running.
// The steady clock keeps changes of the system time from stretching or ending the pause.
bool TZarPosPrinter::PerguntarStatus() const
{
    return m_portaSemStatus.empty() || m_portaSemStatus != Porta() ||
           std::chrono::steady_clock::now() - m_silenciosaDesde >= kSilenciosaPor;
}

// A network printer takes a whole job into the socket's buffer and may still
// drop it (a reset half-way): only its answer on the same connection says
// the job reached it.
void TZarPosPrinter::ConfirmarRecebimento()
{
    // Compares the byte count alone; what the printer reports does not matter here. The call must
    // come before the port is closed, since an answer on a new connection would prove nothing
    // about this job.
    const std::size_t antes = m_bytesRecebidos;
    TZarPosPrinterStatus status;
    m_dialect->LerStatus(status);
    if (m_bytesRecebidos == antes)
        throw EPosPrinterException("A impressora em " + Porta() +
                                   " não confirmou o recebimento da impressão: imprima novamente");
}

// Sends without asking for confirmation; ImprimirCmd uses this form for single commands.
void TZarPosPrinter::EnviarStringDevice(std::string AString)
{
    EnviarStringDevice(std::move(AString), false);
}

void TZarPosPrinter::EnviarStringDevice(std::string AString, bool confirmar)
{
    // Empty commands, such as those a dialect does not define, return before the port is opened.
    if (AString.empty())
        return;
    // Closes the port on leaving, also after an error, when the component controls it. As it runs
    // last, the confirmation below still uses the connection that carried the data.
    struct CloseAtEnd {
        TZarPosPrinter &p;
        ~CloseAtEnd()
        {
            if (p.ControlePorta)
                p.FecharPorta();
        }
    } closeAtEnd{*this};

    AbrirPorta();
    if (!Inicializada) {
        const std::string init = m_dialect->ComandoInicializa();
        // Text that already contains the initialisation is not given a second one, which is how
        // Inicializar and the zera tag avoid sending it twice.
        if (init.empty() || AString.find(init) != std::string::npos) {
            // A dialect without an initialisation command counts as initialised at once.
            Inicializada = true;
        } else if (AString != m_dialect->Cmd.Zera) {
            // A bare reset is the exception: it goes out unprefixed and leaves the flag false,
            // since a reset would undo an initialisation sent just before it.
            GravarLog("EnviarStringDevice - Inicializando: " + init, true);
            AString = init + AString;
            Inicializada = true;
        }
    }
    if (OnEnviarStringDevice) {
        bool tratado = false;
        // The hook receives the final bytes, initialisation included. When it reports them as
        // handled, nothing goes to the device and no confirmation is requested.
        OnEnviarStringDevice(AString, tratado);
        if (tratado) {
            GravarLog("OnEnviarStringDevice(" + AString + ")", true);
            return;
        }
    }
    GravarLog("EnviarStringDevice(" + AString + ")", true);
    try {
        Device.EnviaString(AString);
    } catch (const device::EZarDeviceException &e) {
        throw EPosPrinterException(e.what());
    }
    // Confirmation is demanded just from ports that have answered a status before. Otherwise a
    // printer that prints but does not answer would fail each job.
    if (confirmar && VerificarImpressora && PodeLerDaPorta() && m_portasComStatus.count(Porta()) != 0)
        ConfirmarRecebimento();
}

// Pending lines go first so that paper order follows call order: without this, a cut could come
// before the text it should follow. The buffer is printed even when the command itself is empty.
void TZarPosPrinter::ImprimirCmd(const std::string &AString)
{
    if (Buffer.Count() > 0)
        Imprimir();
    EnviarStringDevice(AString);
}

// Resets the printer and initialises it at once. FonteStatus returns to normal completely, font B
// included, unlike in Reset.
void TZarPosPrinter::Zerar()
{
    GravarLog("Zerar");
    ImprimirCmd(m_dialect->Cmd.Zera);
    Inicializada = false;
    FonteStatus = {ftNormal};
    Inicializar();
}

void TZarPosPrinter::Inicializar()
{
    GravarLog("Inicializar");
    ImprimirCmd(m_dialect->ComandoInicializa());
    Inicializada = true;
}

// Sends no initialisation itself; the false flag makes the next transmission carry it. Font B is
// kept in the state across the reset.
void TZarPosPrinter::Reset()
{
    GravarLog("Reset");
    ImprimirCmd(m_dialect->Cmd.Zera);
    Inicializada = false;
    const bool fonteB = FonteStatus.Has(ftFonteB);
    FonteStatus = {ftNormal};
    FonteStatus.Set(ftFonteB, fonteB);
}

void TZarPosPrinter::PularLinhas(int NumLinhas)
{
    // Zero stands for the configured distance between receipts, not for no feed at all.
    ImprimirCmd(m_dialect->ComandoPuloLinhas(NumLinhas == 0 ? LinhasEntreCupons : NumLinhas));
}

void TZarPosPrinter::CortarPapel(bool Parcial)
{
    ImprimirCmd(Parcial ? m_dialect->Cmd.CorteParcial : m_dialect->Cmd.CorteTotal);
    // Holds the caller for half a second after the cut command; Aguardar can be replaced where a
    // real delay is unwanted.
    Aguardar(500);
}

void TZarPosPrinter::AbrirGaveta(int NumGaveta)
{
    ImprimirCmd(m_dialect->ComandoGaveta(NumGaveta));
    Aguardar(500);
}

/// Around a reading from the printer: when it ends, the component is
/// turned off again if it was off, and the port closed if the component
/// controls it.
class TZarPosPrinter::RestauraPorta {
public:
    explicit RestauraPorta(TZarPosPrinter &p) : m_p(p), m_estavaAtivo(p.m_ativo) {}
    RestauraPorta(const RestauraPorta &) = delete;
    RestauraPorta &operator=(const RestauraPorta &) = delete;
    // Desativar comes first. When it has already closed the device, FecharPorta finds nothing open
    // and returns.
    ~RestauraPorta()
    {
        if (!m_estavaAtivo)
            m_p.Desativar();
        if (m_p.ControlePorta)
            m_p.FecharPorta();
    }

private:
    TZarPosPrinter &m_p;
    bool m_estavaAtivo;
};

// Repeats the reading until it comes back without stErro or the attempts run out; zero or negative
// attempts count as one. A port that cannot be read gives stApenasEscrita alone instead of an
// error.
TZarPosPrinterStatus TZarPosPrinter::LerStatusImpressora(int Tentativas)
{
    const int n = std::max(1, Tentativas);
    GravarLog("LerStatusImpressora( " + std::to_string(n) + " )");
    TZarPosPrinterStatus status;
    if (PodeLerDaPorta()) {
        // Created before Ativar because it notes whether the component was active; afterwards it
        // would always find it so.
        const RestauraPorta restaura{*this};
        Ativar();
        // Needed as well as Ativar, which returns at once on an active component even if
        // ControlePorta has closed the port.
        AbrirPorta();
        for (int i = 0; i < n; ++i) {
            // Starts clean on each attempt, so that flags from a failed reading do not mix with
            // those of the next.
            status.Clear();
            m_dialect->LerStatus(status);
            if (!status.Has(stErro))
                break;
        }
        // Some drawers signal the opposite level; the flag is flipped once, after the final
        // reading.
        if (ConfigGaveta.SinalInvertido)
            status.Toggle(stGavetaAberta);
    } else {
        status = {stApenasEscrita};
    }
    std::string names;
    for (int s = stErro; s <= stBOF; ++s)
        if (status.Has(static_cast<TZarPosTipoStatus>(s)))
            names += (names.empty() ? "" : ", ") + std::string(StatusName(static_cast<TZarPosTipoStatus>(s)));
    GravarLog(names);
    return status;
}

// Unlike the status reading, this raises when the port cannot be read, as there is no neutral
// answer to return.
std::string TZarPosPrinter::LerInfoImpressora()
{
    if (!PodeLerDaPorta())
        throw EPosPrinterException("Leitura de Informações não disponível na porta: " +
                                   device::DeviceTypeName(Device.DeviceType()));
    const RestauraPorta restaura{*this};
    Ativar();
    try {
        return m_dialect->LerInfo();
    } catch (const device::EZarDeviceException &e) {
        throw EPosPrinterException(e.what());
    }
}

// Reads the four capabilities in one go, so the first Tem call pays for all of them. Failures are
// logged and not raised.
void TZarPosPrinter::LerCapacidades()
{
    if (m_temGuilhotina != -2 && m_temCheque != -2 && m_temAutenticacao != -2 && m_temMICR != -2)
        return;
    if (!PodeLerDaPorta()) {
        m_temGuilhotina = m_temCheque = m_temAutenticacao = m_temMICR = -1;
        return;
    }
    try {
        // This guard lives in the inner block on purpose: its destructor may call Desativar, which
        // resets the capability fields, so they are assigned after it has gone.
        const RestauraPorta restaura{*this};
        Ativar();
        try {
            m_dialect->LerInfoCapacidades();
        } catch (const device::EZarDeviceException &e) {
            throw EPosPrinterException(e.what());
        }
    } catch (const std::exception &e) {
        GravarLog(std::string("LerInfoImpressora: ") + e.what());
        // Kept in the fields but not in the map, so a later activation or deactivation returns
        // them to -2 and the printer is asked again.
        m_temGuilhotina = m_temCheque = m_temAutenticacao = m_temMICR = -1;
        return;
    }
    // A key that is absent or not a number counts as 0, which differs from -1: the printer was
    // read but did not report the feature.
    auto value = [this](const char *key) {
        int v = 0;
        return TryInt(m_dialect->InfoValue(key), v) ? v : 0;
    };
    const Capacidades lidas{value("Guilhotina"), value("Cheque"), value("Autenticacao"), value(" MICR")};
    m_capacidades[ChaveCapacidades()] = lidas;
    m_temGuilhotina = lidas.guilhotina;
    m_temCheque = lidas.cheque;
    m_temAutenticacao = lidas.autenticacao;
    m_temMICR = lidas.micr;
}

// Drops what was learnt for this model and port, both in the map and in the fields, so that the
// next Tem call reads it anew.
void TZarPosPrinter::EsquecerCapacidades()
{
    GravarLog("A impressora em " + Porta() + " não responde como aprendido: capacidades lidas de novo");
    m_capacidades.erase(ChaveCapacidades());
    m_temGuilhotina = m_temCheque = m_temAutenticacao = m_temMICR = -2;
}

// The first question triggers the reading, so this call may open the port and wait for the
// printer. The result is -1 when the printer could not be read, otherwise the value it reported;
// the next three work alike.
int TZarPosPrinter::TemGuilhotina()
{
    if (m_temGuilhotina == -2)
        LerCapacidades();
    return m_temGuilhotina;
}

int TZarPosPrinter::TemCheque()
{
    if (m_temCheque == -2)
        LerCapacidades();
    return m_temCheque;
}

int TZarPosPrinter::TemAutenticacao()
{
    if (m_temAutenticacao == -2)
        LerCapacidades();
    return m_temAutenticacao;
}

int TZarPosPrinter::TemMICR()
{
    if (m_temMICR == -2)
        LerCapacidades();
    return m_temMICR;
}

// Sends a command and waits for its reply. The byte count it keeps is what Imprimir and
// ConfirmarRecebimento compare to learn whether the printer answered.
std::string TZarPosPrinter::TxRx(const std::string &ACmd, int BytesToRead, int ATimeOut, bool WaitForTerminator)
{
    try {
        // Clears the device before sending, so that leftovers of an earlier exchange are not taken
        // for this reply.
        Device.Limpar();
        GravarLog("TX -> " + ACmd, true);
        int timeout = ATimeOut > 0 ? ATimeOut : Device.TimeOut;
        // A network reply gets at least 1500 ms: the 300 ms set in the constructor are raised
        // here, while a longer timeout stays.
        if (Device.DeviceType() == device::dtTCP)
            timeout = std::max(timeout, 1500);
        const int delay = Device.DelayEntreBytes;
        // The delay between bytes is switched off for this exchange. RestoreDelay puts it back on
        // leaving, also when the device raises.
        Device.DelayEntreBytes = 0;
        struct RestoreDelay {
            device::TZarDevice &d;
            int v;
            ~RestoreDelay() { d.DelayEntreBytes = v; }
        } restoreDelay{Device, delay};
        if (!ACmd.empty()) {
            Device.EnviaString(ACmd);
            Aguardar(10);
        }
        std::string reply = WaitForTerminator
                                ? Device.LeStringTerminador(BytesToRead, timeout)
                                : Device.LeString(timeout, static_cast<std::size_t>(std::max(0, BytesToRead)));
        GravarLog("RX <- " + reply, true);
        // Counted after a completed read; a reading that raises adds nothing, so the port looks
        // silent.
        m_bytesRecebidos += reply.size();
        return reply;
    } catch (const device::EZarDeviceException &e) {
        throw EPosPrinterException(e.what());
    }
}

// Offers the line to the hook first and writes it to the file unless the hook has handled it.
// Traduz is for text with command bytes, which would otherwise put control characters into the
// log.
void TZarPosPrinter::GravarLog(const std::string &AString, bool Traduz, bool AdicionaTempo)
{
    if (!OnGravarLog && ArqLOG.empty())
        return;
    const std::string line = Traduz ? Readable(AString) : AString;
    bool tratado = false;
    if (OnGravarLog)
        OnGravarLog(line, tratado);
    if (tratado || ArqLOG.empty())
        return;
    // Never through a link left in the log's name.
    AppendNoFollow(ArqLOG, (AdicionaTempo ? "-- " + FormatDateTime("dd/mm hh:nn:ss:zzz", Now()) + " - " : std::string()) +
                               line + "\r\n",
                   0666); // the umask decides, as before
}

// Prints when the buffer grows beyond its limit: with LinhasBuffer at 10, the eleventh line
// triggers it. A limit of zero or less turns this off, and the flag suspends it while the buffer
// is being filled or cleared on purpose.
void TZarPosPrinter::OnBufferChange()
{
    if (m_imprimindoBuffer || LinhasBuffer <= 0 || LinhasBuffer >= Buffer.Count())
        return;
    GravarLog("Esvaziando Buffer: " + std::to_string(Buffer.Count()) + " linhas");
    Imprimir();
}

// ---- tag translation --------------------------------------------------------

void TZarPosPrinter::DoTraduzirTag(const std::string &ATag, std::string &TagTraduzida)
{
    TagTraduzida.clear();
    // An unsupported tag disappears from the text and changes no state.
    if (m_dialect->TagNaoSuportada(ATag))
        return;
    const TZarPosComandos &cmd = m_dialect->Cmd;
    std::string t;
    // The dialect gets the first chance; the common translation below applies just to tags it does
    // not handle. The state further down is updated in both cases.
    if (!m_dialect->TraduzirTag(ATag, t)) {
        const std::string &tag = ATag;
        auto pulo = [this] { return m_dialect->ComandoPuloLinhas(LinhasEntreCupons); };
        if (tag == "<e>") t = m_dialect->ComandoFonte(ftExpandido, true);
        else if (tag == "</e>") t = m_dialect->ComandoFonte(ftExpandido, false);
        else if (tag == "<a>") t = m_dialect->ComandoFonte(ftAlturaDupla, true);
        else if (tag == "</a>") t = m_dialect->ComandoFonte(ftAlturaDupla, false);
        else if (tag == "<n>") t = m_dialect->ComandoFonte(ftNegrito, true);
        else if (tag == "</n>") t = m_dialect->ComandoFonte(ftNegrito, false);
        else if (tag == "<s>") t = m_dialect->ComandoFonte(ftSublinhado, true);
        else if (tag == "</s>") t = m_dialect->ComandoFonte(ftSublinhado, false);
        else if (tag == "<c>") t = m_dialect->ComandoFonte(ftCondensado, true);
        else if (tag == "</c>") t = m_dialect->ComandoFonte(ftCondensado, false);
        else if (tag == "<i>") t = m_dialect->ComandoFonte(ftItalico, true);
        else if (tag == "</i>") t = m_dialect->ComandoFonte(ftItalico, false);
        else if (tag == "<in>") t = m_dialect->ComandoFonte(ftInvertido, true);
        else if (tag == "</in>") t = m_dialect->ComandoFonte(ftInvertido, false);
        else if (tag == "</fb>") t = m_dialect->ComandoFonte(ftFonteB, true);
        else if (tag == "</fa>") t = m_dialect->ComandoFonte(ftFonteB, false);
        else if (tag == "</ae>") t = cmd.AlinhadoEsquerda;
        else if (tag == "</ad>") t = cmd.AlinhadoDireita;
        else if (tag == "</ce>") t = cmd.AlinhadoCentro;
        else if (tag == "</fn>") t = cmd.FonteNormal;
        else if (tag == "</zera>") t = cmd.Zera + m_dialect->ComandoInicializa();
        else if (tag == "</reset>") t = cmd.Zera;
        else if (tag == "</linha_simples>") t = std::string(static_cast<std::size_t>(std::max(0, Colunas())), '-');
        else if (tag == "</linha_dupla>") t = std::string(static_cast<std::size_t>(std::max(0, Colunas())), '=');
        else if (tag == "</pular_linhas>") t = pulo();
        else if (tag == "</corte_parcial>" || (tag == "</corte>" && TipoCorte == ctParcial))
            t = pulo() + (CortaPapel ? cmd.CorteParcial : std::string{});
        else if (tag == "</corte_total>" || (tag == "</corte>" && TipoCorte == ctTotal))
            t = pulo() + (CortaPapel ? cmd.CorteTotal : std::string{});
        else if (tag == "</abre_gaveta>") t = m_dialect->ComandoGaveta(1);
        else if (tag == "</beep>") t = cmd.Beep;
        else if (tag == "</logo>") t = ConfigLogo.IgnorarLogo ? std::string{} : m_dialect->ComandoLogo();
        else if (tag == "</lf>") t = m_dialect->ComandoPuloLinhas(1);
        else if (tag == "</cr>") t = "\x0D";
        else if (tag == "<mp>") t = cmd.LigaModoPagina;
        else if (tag == "</mp>") t = cmd.ImprimePagina + cmd.DesligaModoPagina;
        else if (tag == "</mp_imprimir>") t = cmd.ImprimePagina;
        else if (tag == "</mp_configurar>") t = m_dialect->ComandoConfiguraModoPagina();
    }

    // The font, alignment and page-mode state follow the tag.
    static const std::pair<const char *, TZarPosTipoFonte> on[] = {
        {"<e>", ftExpandido}, {"<a>", ftAlturaDupla}, {"<n>", ftNegrito},    {"<s>", ftSublinhado},
        {"<c>", ftCondensado}, {"<i>", ftItalico},    {"<in>", ftInvertido}, {"</fb>", ftFonteB}};
    static const std::pair<const char *, TZarPosTipoFonte> off[] = {
        {"</e>", ftExpandido}, {"</a>", ftAlturaDupla}, {"</n>", ftNegrito},    {"</s>", ftSublinhado},
        {"</c>", ftCondensado}, {"</i>", ftItalico},    {"</in>", ftInvertido}, {"</fa>", ftFonteB}};
    // Keeps FonteStatus in step with the commands produced. Colunas reads it, so a separator after
    // the condensed tag gets the condensed width.
    for (const auto &[name, type] : on)
        if (ATag == name)
            FonteStatus.Include(type);
    for (const auto &[name, type] : off)
        if (ATag == name)
            FonteStatus.Exclude(type);
    if (ATag == "</ae>") Alinhamento = alEsquerda;
    else if (ATag == "</ad>") Alinhamento = alDireita;
    else if (ATag == "</ce>") Alinhamento = alCentro;
    else if (ATag == "<mp>") ModoPagina = true;
    else if (ATag == "</mp>") ModoPagina = false;
    else if (ATag == "</fn>") FonteStatus = {ftNormal};
    else if (ATag == "</zera>" || ATag == "</reset>") {
        // The zera tag brings its own initialisation, so none is due. The reset tag does not, so
        // EnviarStringDevice has to add it to the text.
        Inicializada = ATag == "</zera>";
        // Font B outlives both tags in the state, as it does in Reset.
        const bool fonteB = FonteStatus.Has(ftFonteB);
        FonteStatus = {ftNormal};
        FonteStatus.Set(ftFonteB, fonteB);
    }
    GravarLog("TraduzirTag(" + ATag + ") -> " + t, true);
    TagTraduzida = std::move(t);
}

// Drops or pads characters so that the content suits the symbology. Tags not listed, such as
// code128, pass unchanged apart from the length limit.
std::string TZarPosPrinter::AjustarCodBarras(const std::string &ATag, const std::string &ACodigo) const
{
    std::string code = ACodigo;
    auto keep = [&code](auto pred) {
        std::string out;
        for (char c : code)
            if (pred(static_cast<unsigned char>(c)))
                out += c;
        code = out;
    };
    // UPC-A, EAN-13 and EAN-8 are brought to 11, 12 and 7 digits, one less than printed, because
    // the last is the check digit. A full code loses its own: EAN-8 "12345670" goes on as
    // "1234567".
    if (ATag == "<upca>") code = PadLeftZeros(OnlyDigits(code), 11);
    else if (ATag == "<ean13>") code = PadLeftZeros(OnlyDigits(code), 12);
    else if (ATag == "<ean8>") code = PadLeftZeros(OnlyDigits(code), 7);
    else if (ATag == "<upce>" || ATag == "<code128c>" || ATag == "<std>" || ATag == "<code11>" || ATag == "<msi>")
        code = OnlyDigits(code);
    else if (ATag == "<inter>") {
        code = OnlyDigits(code);
        // Interleaved 2 of 5 encodes digits in pairs, so an odd count gets a zero in front: "123"
        // becomes "0123".
        if (code.size() % 2)
            code.insert(code.begin(), '0');
    } else if (ATag == "<code39>")
        keep([](unsigned char c) {
            // The range from "-" to "9" also takes in "." and "/". Lower-case letters are dropped,
            // not converted.
            return c == ' ' || c == '$' || c == '%' || c == '*' || c == '+' || (c >= '-' && c <= '9') ||
                   (c >= 'A' && c <= 'Z');
        });
    else if (ATag == "<code93>")
        keep([](unsigned char c) { return c <= 127; });
    else if (ATag == "<codabar>")
        keep([](unsigned char c) {
            // Here the range runs on to ":", and the letters A to D are the start and stop
            // characters of the symbology.
            return c == '$' || c == '+' || (c >= '-' && c <= ':') || (c >= 'A' && c <= 'D') || (c >= 'a' && c <= 'd');
        });
    if (code.size() > 255)
        code.resize(255);
    return code;
}

// Decides what the content is by its form, in this order: drawing of 0 and 1, Base64 stream, file
// path. The order matters because digits alone would also pass as Base64.
std::string TZarPosPrinter::TraduzirBmp(const std::string &conteudo)
{
    const std::string c = Trim(conteudo);
    if (c.empty())
        return {};
    const std::string head = c.substr(0, 10);
    // Just the first ten characters are examined, so "0001111000" at the start is enough to treat
    // the content as a drawing.
    if (head.find_first_not_of("01") == std::string::npos) {
        const RasterImage img = AsciiArtToRaster(c);
        if (img.Width == 0 || img.Height == 0)
            return {};
        return m_dialect->ComandoImprimirImagemRasterStr(img.Bytes, img.Width, img.Height);
    }
    if (IsBase64(c))
        return m_dialect->ComandoImprimirImagemStream(DecodeBase64(c));
    return m_dialect->ComandoImprimirImagemArquivo(c);
}

// Replaces a tag together with its content. Tags that set an option store it and yield nothing, so
// they vanish from the print and act on what is translated after them, such as the barcode that
// follows a height.
void TZarPosPrinter::DoTraduzirTagBloco(const std::string &ATag, const std::string &ConteudoBloco,
                                        std::string &BlocoTraduzido)
{
    // The default for an unsupported tag is its bare content: the text is still printed, just
    // without the effect.
    BlocoTraduzido = ConteudoBloco;
    if (m_dialect->TagNaoSuportada(ATag))
        return;
    std::string t;
    if (m_dialect->TraduzirTagBloco(ATag, ConteudoBloco, t)) {
        BlocoTraduzido = t;
        return;
    }
    const std::string &tag = ATag;
    const std::string &c = ConteudoBloco;
    int n = 0;
    if (tag == "<ae>" || tag == "<ad>" || tag == "<ce>") {
        // Pads by counting bytes against the columns of the current font and cuts what is longer.
        // With 48 columns, a centred "TOTAL" leaves 43 blanks: 21 before and 22 after.
        const std::size_t cols = static_cast<std::size_t>(std::max(0, Colunas()));
        std::string s = c.size() > cols ? c.substr(0, cols) : c;
        const std::size_t fill = cols - s.size();
        if (tag == "<ae>") t = s + std::string(fill, ' ');
        else if (tag == "<ad>") t = std::string(fill, ' ') + s;
        else t = std::string(fill / 2, ' ') + s + std::string(fill - fill / 2, ' ');
    } else if (tag == "<abre_gaveta>") {
        // Content that is not a number opens drawer 1.
        t = m_dialect->ComandoGaveta(TryInt(c, n) ? n : 1);
    } else if (tag == "<qrcode>") {
        t = m_dialect->ComandoQrCode(c);
    } else if (tag == "<qrcode_tipo>") {
        if (TryInt(c, n)) ConfigQRCode.SetTipo(n);
    } else if (tag == "<qrcode_largura>") {
        if (TryInt(c, n)) ConfigQRCode.SetLarguraModulo(n);
    } else if (tag == "<qrcode_error>") {
        if (TryInt(c, n)) ConfigQRCode.SetErrorLevel(n);
    } else if (tag == "<barra_mostrar>") {
        bool b;
        if (TryBool(c, b)) ConfigBarras.MostrarCodigo = b;
    } else if (tag == "<barra_largura>") {
        if (TryInt(c, n)) ConfigBarras.LarguraLinha = n;
    } else if (tag == "<barra_altura>") {
        if (TryInt(c, n)) ConfigBarras.Altura = n;
    } else if (tag == "<logo_imprimir>") {
        // The tag says whether to print and the setting says whether to ignore, hence both
        // negations. Starting from the present value means that unreadable content changes
        // nothing.
        bool b = !ConfigLogo.IgnorarLogo;
        TryBool(c, b);
        ConfigLogo.IgnorarLogo = !b;
    } else if (tag == "<logo_kc1>") {
        SetByteFrom(c, ConfigLogo.KeyCode1);
    } else if (tag == "<logo_kc2>") {
        SetByteFrom(c, ConfigLogo.KeyCode2);
    } else if (tag == "<logo_fatorx>") {
        SetByteFrom(c, ConfigLogo.FatorX);
    } else if (tag == "<logo_fatory>") {
        SetByteFrom(c, ConfigLogo.FatorY);
    } else if (tag == "<mp_direcao>") {
        // Unlike the other page settings, which keep their value on bad content, the direction
        // falls back to left to right.
        ConfigModoPagina.Direcao =
            TryInt(c, n) && n >= 0 && n <= 3 ? static_cast<TZarPosDirecao>(n) : dirEsquerdaParaDireita;
    } else if (tag == "<mp_esquerda>") {
        if (TryInt(c, n)) ConfigModoPagina.Esquerda = n;
    } else if (tag == "<mp_topo>") {
        if (TryInt(c, n)) ConfigModoPagina.Topo = n;
    } else if (tag == "<mp_largura>") {
        if (TryInt(c, n)) ConfigModoPagina.Largura = n;
    } else if (tag == "<mp_altura>") {
        if (TryInt(c, n)) ConfigModoPagina.Altura = n;
    } else if (tag == "<mp_espaco>") {
        SetByteFrom(c, ConfigModoPagina.EspacoEntreLinhas);
    } else if (tag == "<mp_pos>") {
        TZarPoint p;
        const auto comma = c.find(',');
        // "10,20" gives X 10 and Y 20. Without a comma substr takes the whole text as X, and Y is
        // 0.
        if (!TryInt(c.substr(0, comma), p.X)) p.X = 0;
        if (comma == std::string::npos || !TryInt(c.substr(comma + 1), p.Y)) p.Y = 0;
        t = m_dialect->ComandoPosicionaModoPagina(p);
    } else if (tag == "<bmp>") {
        t = TraduzirBmp(c);
    } else if (tag == "<ignorar_tags>") {
        t = c;
    } else if (tag == "<ean8>" || tag == "<ean13>" || tag == "<std>" || tag == "<inter>" || tag == "<code11>" ||
               tag == "<code39>" || tag == "<code93>" || tag == "<code128>" || tag == "<upca>" || tag == "<upce>" ||
               tag == "<codabar>" || tag == "<msi>" || tag == "<code128a>" || tag == "<code128b>" ||
               tag == "<code128c>") {
        t = m_dialect->ComandoCodBarras(tag, AjustarCodBarras(tag, c));
    } else {
        // A block tag known to none of the branches still prints its content.
        t = c;
    }
    GravarLog("TraduzirTagBloco(" + ATag + ", " + ConteudoBloco + ") -> " + t, true);
    BlocoTraduzido = std::move(t);
}

// ---- images, logos and helpers ----------------------------------------------

bool TZarPosPrinter::ValidaLogoBmp(const std::string &APathLogo)
{
    const std::string path = Trim(APathLogo);
    if (path.empty() || !std::filesystem::is_regular_file(path))
        return false;
    std::ifstream in(path, std::ios::binary);
    char head[30] = {};
    if (!in.read(head, sizeof head))
        return false;
    // BMP numbers are stored low byte first and are put together by hand, so the result does not
    // depend on the machine's byte order.
    auto u16 = [&head](int at) {
        return static_cast<unsigned char>(head[at]) | static_cast<unsigned char>(head[at + 1]) << 8;
    };
    // Offset 26 holds the number of planes and offset 28 the bits per pixel; one of each means
    // black and white.
    return head[0] == 'B' && head[1] == 'M' && u16(26) == 1 && u16(28) == 1;
}

void TZarPosPrinter::ImprimirImagemStream(const std::string &ABMPStream)
{
    ImprimirCmd(m_dialect->ComandoImprimirImagemStream(ABMPStream));
}

void TZarPosPrinter::ImprimirImagemArquivo(const std::string &ArquivoBMP)
{
    // A bad image is logged and skipped without an exception, so the rest of the receipt can still
    // be printed. Pending buffer lines are not flushed in that case.
    if (!ValidaLogoBmp(ArquivoBMP)) {
        GravarLog("ImprimirImagemArquivo( " + ArquivoBMP + " ) é inválido");
        return;
    }
    ImprimirCmd(m_dialect->ComandoImprimirImagemArquivo(Trim(ArquivoBMP)));
}

void TZarPosPrinter::ImprimirImagemRasterStr(const std::string &ARasterStr, int AWidth, int AHeight)
{
    ImprimirCmd(m_dialect->ComandoImprimirImagemRasterStr(ARasterStr, AWidth, AHeight));
}

// Negative arguments mean "keep the present setting". Given values are stored in ConfigLogo and
// therefore hold for later logos and logo tags too.
void TZarPosPrinter::CopiarArgumentosLogo(int AKC1, int AKC2, int AFatorX, int AFatorY)
{
    if (AKC1 >= 0) ConfigLogo.KeyCode1 = static_cast<std::uint8_t>(AKC1);
    if (AKC2 >= 0) ConfigLogo.KeyCode2 = static_cast<std::uint8_t>(AKC2);
    if (AFatorX >= 0) ConfigLogo.FatorX = static_cast<std::uint8_t>(AFatorX);
    if (AFatorY >= 0) ConfigLogo.FatorY = static_cast<std::uint8_t>(AFatorY);
}

void TZarPosPrinter::ImprimirLogo(int AKC1, int AKC2, int AFatorX, int AFatorY)
{
    // The arguments must be stored first, because ComandoLogo is called without any and the values
    // reach the dialect through ConfigLogo.
    CopiarArgumentosLogo(AKC1, AKC2, AFatorX, AFatorY);
    ImprimirCmd(m_dialect->ComandoLogo());
}

void TZarPosPrinter::GravarLogoStream(const std::string &ABMPStream, int AKC1, int AKC2)
{
    CopiarArgumentosLogo(AKC1, AKC2);
    ImprimirCmd(m_dialect->ComandoGravarLogoStream(ABMPStream));
}

void TZarPosPrinter::GravarLogoArquivo(const std::string &ArquivoBMP, int AKC1, int AKC2)
{
    CopiarArgumentosLogo(AKC1, AKC2);
    ImprimirCmd(m_dialect->ComandoGravarLogoArquivo(ArquivoBMP));
}

void TZarPosPrinter::ApagarLogo(int AKC1, int AKC2)
{
    CopiarArgumentosLogo(AKC1, AKC2);
    ImprimirCmd(m_dialect->ComandoApagarLogo());
}

int TZarPosPrinter::CalcularAlturaTexto(int ALinhas) const
{
    // A spacing of 0 means the printer's default and is counted as 60, plus 2 per line: ten lines
    // give 620.
    return ALinhas * ((EspacoEntreLinhas == 0 ? 60 : EspacoEntreLinhas) + 2);
}

int TZarPosPrinter::CalcularLinhasAltura(int AAltura) const
{
    // Rounds to the nearest line count, so it may come out slightly above what fits: with a
    // spacing of 30, a height of 120 is 3.75 lines and gives 4.
    return static_cast<int>(std::nearbyint(static_cast<double>(AAltura) / (EspacoEntreLinhas + 2)));
}

// Looks the height up by data length; each band is 32 taller than the one before. Some limits
// belong to their band and some do not: 60 still gives 312, while 90 already gives 376. From 600
// characters on it raises.
int TZarPosPrinter::CalcularAlturaQRCodeAlfaNumM(const std::string &QRCodeData)
{
    const std::size_t L = QRCodeData.size();
    if (L < 20) return 248;
    if (L < 38) return 280;
    if (L <= 60) return 312;
    if (L < 90) return 344;
    if (L < 122) return 376;
    if (L < 154) return 408;
    if (L < 178) return 440;
    if (L <= 220) return 472;
    if (L < 262) return 504;
    if (L <= 310) return 536;
    if (L < 366) return 568;
    if (L < 419) return 600;
    if (L < 483) return 632;
    if (L < 528) return 664;
    if (L < 600) return 696;
    throw EPosPrinterException("QRCode muito grande");
}

// Returns tags for the caller to print and changes nothing itself. Note that the height comes
// before the width in the parameters.
std::string TZarPosPrinter::ConfigurarRegiaoModoPagina(int AEsquerda, int ATopo, int AAltura, int ALargura,
                                                       TZarPosDirecao ADirecao) const
{
    auto block = [](const std::string &name, int v) {
        return "<" + name + ">" + std::to_string(v) + "</" + name + ">";
    };
    // The closing configuration tag must stay last: it builds the command from the settings that
    // the tags before it have stored.
    return block("mp_direcao", static_cast<int>(ADirecao)) + block("mp_esquerda", AEsquerda) +
           block("mp_topo", ATopo) + block("mp_altura", AAltura) + block("mp_largura", ALargura) +
           block("mp_espaco", EspacoEntreLinhas) + "</mp_configurar>";
}

void TZarPosPrinter::ImprimirTags()
{
    GravarLog("ImprimirTags");
    std::vector<std::string> lines;
    RetornarTags(lines, true);
    // Without this flag a small LinhasBuffer would print the list in pieces, parting the opening
    // ignorar_tags from its end, and the listed tags would be executed.
    m_imprimindoBuffer = true;  // the whole list is one transmission
    Buffer.Clear();
    // The list stands inside ignorar_tags so that the tag names are printed instead of being
    // carried out; the cut comes after the block and does take effect.
    Buffer.Add("</zera><c><ignorar_tags>");
    for (const auto &l : lines)
        Buffer.Add(l);
    Buffer.Add("</ignorar_tags>");
    Buffer.Add("</corte_total>");
    // Lowered before printing; Imprimir raises it again by itself while it clears the buffer.
    m_imprimindoBuffer = false;
    Imprimir();
}

} // namespace zel::printer
