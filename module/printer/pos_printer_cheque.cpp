// The receipt printer's maker's-library hook and its cheque operations.

#include "module/printer/pos_printer.h"

#include "common/util/datetime.h"
#include "common/util/format.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace zel::printer {

namespace {

// Uppercases byte by byte and strips spaces and control bytes at both ends, so " epson " becomes
// "EPSON". The unsigned char casts matter: a negative char is outside what toupper accepts and
// would also pass the <= ' ' test and be trimmed.
std::string UpperTrim(const std::string &text)
{
    std::string out;
    for (char c : text)
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::size_t b = 0, e = out.size();
    while (b < e && static_cast<unsigned char>(out[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(out[e - 1]) <= ' ')
        --e;
    return out.substr(b, e - b);
}

// The amount as the log shows it: shortest form, "," before the decimals.
std::string ValorLog(double valor)
{
    std::string t = Format("%.15g", valor);
    std::replace(t.begin(), t.end(), '.', ',');
    return t;
}

// Pads with zeros on the left and never cuts: 7 at width 2 gives "07", while a number already
// wider keeps all its digits.
std::string Digitos(int n, std::size_t largura)
{
    std::string t = std::to_string(n);
    return t.size() < largura ? std::string(largura - t.size(), '0') + t : t;
}

// UTF-8 like other text given to the printer; TextoPosicionadoCheque converts it to the code page,
// which "Março" needs.
const char *const kMeses[] = {"Janeiro", "Fevereiro", "Março",    "Abril",   "Maio",     "Junho",
                              "Julho",   "Agosto",    "Setembro", "Outubro", "Novembro", "Dezembro"};

} // namespace

// ---- the maker's library hook ----------------------------------------------------

void TZarPosPrinter::LiberarHook() noexcept
{
    // The order matters. Closing the port runs the Fechar callback, which still uses m_hook, and
    // the callbacks must be removed from the device before the object they call is destroyed.
    if (!m_hook)
        return;
    if (Device.Ativo())
        Device.Desativar();
    Device.RemoverHook();
    m_hook.reset();
    m_hookBrand.clear();
}

// Makes the loaded hook agree with the port text. "dll:epson" asks for brand "EPSON"; with no
// brand, the first registered class that can initialize is taken. A port of another type just
// drops the hook.
void TZarPosPrinter::ConfigurarHook()
{
    if (Device.DeviceType() != device::dtHook) {
        LiberarHook();
        return;
    }
    const std::string porta = UpperTrim(Device.Porta());
    const auto colon = porta.find(':');
    std::string brand = colon == std::string::npos ? std::string{} : UpperTrim(porta.substr(colon + 1));
    const auto &classes = RegisteredHookClasses();
    if (brand.empty()) {
        for (const auto &c : classes)
            if (c.CanInitilize()) {
                brand = c.Brand();
                break;
            }
        if (brand.empty())
            throw EPosPrinterException("Nenhuma biblioteca de modo USB encontrada");
    }
    // The same brand keeps its hook object, callbacks and model, so calling this again is cheap.
    if (m_hook && m_hookBrand == brand) {
        // A hook whose library failed to start starts over.
        if (!m_hook->Initialized())
            m_hook->Init();
        return;
    }
    LiberarHook();
    const TZarPosPrinterHookClass *cls = nullptr;
    for (const auto &c : classes)
        if (c.Brand() == brand)
            cls = &c;
    if (!cls)
        throw EPosPrinterException("Marca " + brand + ", não tem suporte em modo USB");

    m_hook = cls->Create();
    m_hookBrand = brand;
    // The library decides the dialect: the model reported by the hook replaces the one set before.
    SetModelo(m_hook->PosPrinterModel());
    device::TZarDevice::HookCallbacks callbacks;
    callbacks.Abrir = [this](const std::string &p) { m_hook->Open(p); };
    // Closing happens while the port is let go (it cannot fail there): a
    // library that refuses to close is written to the log.
    callbacks.Fechar = [this] {
        try {
            m_hook->Close();
        } catch (const std::exception &e) {
            GravarLog(e.what());
        }
    };
    callbacks.Enviar = [this](const std::string &d) { m_hook->WriteData(d); };
    callbacks.Ler = [this](int n, int t) { return m_hook->ReadData(n, t); };
    Device.SetHook(std::move(callbacks));
    // Runs last, with the hook already stored. If it throws, the next call for this brand finds
    // the hook uninitialized and tries Init again.
    m_hook->Init();
}

// ---- cheques ----------------------------------------------------------------------

std::string TZarPosPrinter::ComandoModoPaginaCheque()
{
    // The area goes into ConfigModoPagina because ComandoConfiguraModoPagina reads it from there.
    // The values stay after the cheque, so later page mode commands see them too.
    ConfigModoPagina.EspacoEntreLinhas = 0;
    ConfigModoPagina.Direcao = dirBaixoParaTopo;
    ConfigModoPagina.Esquerda = 0;
    ConfigModoPagina.Topo = 0;
    ConfigModoPagina.Largura = 540;
    ConfigModoPagina.Altura = 858;
    return m_dialect->Cmd.LigaModoPagina + m_dialect->ComandoConfiguraModoPagina();
}

std::string TZarPosPrinter::TextoPosicionadoCheque(TZarPoint ponto, const std::string &texto)
{
    // Dimensao is used just below, and ImprimirTextoCheque gets here without having looked up a
    // bank first.
    if (!Cheques.Carregado())
        Cheques.Load();
    const TZarPoint d = Cheques.Dimensao;
    // The page runs from bottom to top, so positions are measured back from the far edge of the
    // cheque, with a minimum of 1, then scaled and truncated. A distance of 81 by 11 gives 457 by
    // 68 (81 * 5.65 = 457.65, 11 * 6.2 = 68.2).
    const TZarPoint pos{static_cast<int>(std::trunc(std::max(d.X - ponto.X, 1) * 5.65)),
                        static_cast<int>(std::trunc(std::max(d.Y - ponto.Y, 1) * 6.2))};
    std::string t = NormalizarQuebras(CodificarPaginaDeCodigo(texto, PaginaDeCodigo), m_dialect->Cmd.PuloDeLinha);
    return m_dialect->ComandoPosicionaModoPagina(pos) + DecodificarTexto(t) + m_dialect->Cmd.PuloDeLinha;
}

// Returns true only when the cheque was reported in place. Without a readable port, a document
// station or a printer asking for a slip it returns false at once, with no event and no ejection;
// a cancelled or expired wait also ejects.
bool TZarPosPrinter::AguardarCheque(TZarPosOperacaoCheque operacao, int segundosEspera)
{
    if (!PodeLerDaPorta() || TemCheque() != 1)
        return false;
    TZarPosPrinterStatus status;
    m_dialect->LerStatus(status);
    if (!status.Has(stAguardandoSlip))
        return false;

    // Bounded: a printer that never reports the cheque in place, with no
    // handler to cancel, ends the wait as a cancellation.
    const auto limite =
        std::chrono::steady_clock::now() + std::chrono::seconds(segundosEspera > 0 ? segundosEspera : 60);
    // Captures status by reference, so the handler sees the latest reading, and hands over
    // m_cancelarEspera itself, so a handler's change ends the loop.
    auto evento = [&](TZarPosOperacaoCheque op) {
        if (OnAguardarCheque)
            OnAguardarCheque(status, op, m_cancelarEspera);
    };
    m_cancelarEspera = false;
    while (!m_cancelarEspera && !status.Has(stTOF)) {
        evento(operacao);
        // Ten naps of 50 ms put about half a second between readings, while a cancellation is
        // still noticed after each nap.
        for (int i = 0; i < 10 && !m_cancelarEspera; ++i) {
            evento(agcSleep);
            Aguardar(50);
        }
        if (m_cancelarEspera)
            break;
        if (std::chrono::steady_clock::now() >= limite) {
            GravarLog("   Tempo de espera do cheque esgotado");
            m_cancelarEspera = true;
            break;
        }
        // LerStatus only adds flags, so without this an old flag would survive into the new
        // reading.
        status.Clear();
        m_dialect->LerStatus(status);
    }
    // Fixed before the last events, because the handler can still write to the flag and
    // EjetarCheque raises it. The flag is lowered again at the end for the next wait.
    const bool pronto = !m_cancelarEspera;
    if (pronto) {
        evento(agcConcluido);
    } else {
        evento(agcCancelado);
        EjetarCheque();
    }
    m_cancelarEspera = false;
    return pronto;
}

void TZarPosPrinter::ImprimirCheque(int CodBanco, double AValor, double ADataEmissao, const std::string &AFavorecido,
                                    const std::string &ACidade, const std::string &AComplemento, bool LerCMC7,
                                    int SegundosEspera)
{
    GravarLog("ImprimirCheque( " + std::to_string(CodBanco) + ", " + ValorLog(AValor) + ", " +
              FormatDateTime("dd/mm/yyyy", ADataEmissao) + ", " + AFavorecido + ", " + ACidade + ", " +
              AComplemento + ", " + (LerCMC7 ? "LerCMC7" : "NaoLerCMC7") + ", " + std::to_string(SegundosEspera) +
              " )");
    if (TemCheque() == 0)
        throw EPosPrinterException("Sem Impressora de Cheques");
    // Checked before anything is sent, so a bad amount loads no cheque.
    const std::string valor = "#" + FormatarValorCheque(AValor) + "#";
    const std::string extenso = "#" + ValorPorExtenso(AValor) + "#";

    // The parameter LerCMC7 hides the method of the same name here. Unless the port can be read
    // and a MICR reader is present, CodBanco is used as given.
    const bool cmc7 = LerCMC7 && PodeLerDaPorta() && TemMICR() == 1;
    Buffer.Clear();
    ImprimirCmd(m_dialect->ComandoCarregaCheque(cmc7, SegundosEspera));
    if (cmc7) {
        if (!AguardarCheque(agcImpressao, SegundosEspera))
            return;
        // A line that cannot be read or understood is only logged, and printing goes on with the
        // caller's bank.
        try {
            const int lido = BancoDoCMC7(LeituraCheque());
            if (lido != CodBanco) {
                GravarLog(Format("   Usando CodBanco %d, lido do CMC7", lido));
                CodBanco = lido;
            }
        } catch (const std::exception &e) {
            GravarLog(std::string("   CMC7: ") + e.what());
        }
    }

    const TZarPosCheque *cheque = Cheques.FindPosCheque(CodBanco, true);
    if (!cheque)
        throw EPosPrinterException("Erro ao ler coordenadas do Banco: " + std::to_string(CodBanco));
    if (cheque->CodBanco != CodBanco)
        GravarLog(Format("   Banco %d nao encontrado, usando Banco: %d", CodBanco, cheque->CodBanco));

    const DateTimeParts data = DecodeDateTime(ADataEmissao);
    // The fields are gathered into one string and sent together. They have to stand between
    // entering page mode and ImprimePagina, which prints the composed page.
    std::string cmd = ComandoModoPaginaCheque();
    cmd += TextoPosicionadoCheque(cheque->Valor, valor);
    cmd += TextoPosicionadoCheque(cheque->Extenso, extenso);
    cmd += TextoPosicionadoCheque(cheque->Favorecido, AFavorecido);
    cmd += TextoPosicionadoCheque(cheque->Cidade, ACidade);
    cmd += TextoPosicionadoCheque(cheque->Dia, Digitos(data.day, 2));
    // The clamp keeps the index within the twelve names: month 1 reads entry 0, month 12 entry 11.
    cmd += TextoPosicionadoCheque(cheque->Mes, kMeses[std::clamp(data.month, 1, 12) - 1]);
    cmd += TextoPosicionadoCheque(cheque->Ano, Digitos(data.year, 4));
    cmd += TextoPosicionadoCheque(cheque->Complemento, AComplemento);
    cmd += m_dialect->Cmd.ImprimePagina + m_dialect->Cmd.DesligaModoPagina + m_dialect->Cmd.PuloDePagina;
    ImprimirCmd(cmd);
}

void TZarPosPrinter::ImprimirTextoCheque(int X, int Y, const std::string &AString, bool AguardaCheque,
                                         int SegundosEspera)
{
    GravarLog("ImprimirTextoCheque( " + std::to_string(X) + ", " + std::to_string(Y) + ", " + AString + " )");
    if (TemCheque() == 0)
        throw EPosPrinterException("Sem Impressora de Cheques");
    Buffer.Clear();
    ImprimirCmd(m_dialect->ComandoCarregaCheque(false, SegundosEspera));
    // On a port that cannot be read the text is sent without waiting. A failed wait returns
    // quietly, with nothing printed and no exception.
    if (AguardaCheque && PodeLerDaPorta() && !AguardarCheque(agcImpressao, SegundosEspera))
        return;
    ImprimirCmd(ComandoModoPaginaCheque() + TextoPosicionadoCheque({X, Y}, AString) + m_dialect->Cmd.ImprimePagina +
                m_dialect->Cmd.DesligaModoPagina + m_dialect->Cmd.PuloDePagina);
}

void TZarPosPrinter::EjetarCheque()
{
    GravarLog("EjetarCheque");
    ImprimirCmd(m_dialect->ComandoEjetarCheque());
    // Ends a wait in progress, so this can be called from inside OnAguardarCheque.
    m_cancelarEspera = true;
}

std::string TZarPosPrinter::LerCMC7(bool AguardaCheque, int SegundosEspera)
{
    GravarLog("LerCMC7");
    if (!PodeLerDaPorta())
        throw EPosPrinterException("Leitura de Informações não disponível na porta: " +
                                   device::DeviceTypeName(Device.DeviceType()));
    // Only a definite 0 is refused; other answers let the command go out.
    if (TemMICR() == 0)
        throw EPosPrinterException("Sem leitor MICR");
    ImprimirCmd(m_dialect->ComandoLerCMC7(0));
    if (AguardaCheque)
        AguardarCheque(agcLerCMC7, SegundosEspera);
    return LeituraCheque();
}

// Turns device errors into EPosPrinterException, so callers handle one type; other exceptions pass
// through unchanged.
std::string TZarPosPrinter::LeituraCheque()
{
    GravarLog("GetLeituraCheque");
    try {
        return m_dialect->LeituraCheque();
    } catch (const device::EZarDeviceException &e) {
        throw EPosPrinterException(e.what());
    }
}

} // namespace zel::printer
