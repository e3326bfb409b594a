/*
 * Plays the device and invoice module in memory: it creates objects for the module's interfaces
 * that journal their calls and answer from scripted settings. The settings, journal and counters
 * live in one State, shared by FakeModule and the objects it hands out, so a setting changed later
 * also reaches existing objects. Most methods first open a Chamada, which counts overlapping calls
 * and applies the delay, then record themselves, then answer. Scripted functions are copied under
 * the mutex and run without it. The mutex is not recursive, which dictates the order of these
 * steps.
 */
#include "testing/fake_module.h"

#include "common/util/document_validators.h"
#include "module/boundary/ref_counted.h"

#include <thread>
#include <utility>

namespace zel::testing {

using TDadosRetornoTefFn = ferrant::TDadosRetornoTef(const ferrant::TTefDialData &);

// Held by shared_ptr in the module and in the objects it created, so those keep working after the
// FakeModule is gone. The mutex guards the other members.
struct FakeModule::State {
    mutable std::mutex mutex;
    std::vector<Call> calls;
    std::string falhaCriacao;
    // The error of the latest failed creation or void print call, kept until ErrorStr takes it. A
    // newer error overwrites it.
    std::string erroSlot;
    double validade = 0;
    std::string erroCertificado;
    std::string erroImpressao;
    std::string erroCupom;
    std::string erroVias;
    // Readings still to come, first one first; an entry without a value is a read that fails.
    std::vector<std::optional<double>> pesos;
    std::function<TDadosRetornoTefFn> roteiroTef;
    std::function<std::string(const ferrant::TTefDialData &)> roteiroCpf;
    bool admOk = true;
    std::function<ferrant::TPixRetorno(const ferrant::TPixData &)> gerarPix;
    std::function<ferrant::TPixRetorno(const ferrant::TPixData &)> consultaPix;
    std::vector<std::string> viasAdm;
    std::map<std::string, std::chrono::milliseconds> demoras;
    std::map<std::string, int> emCurso;
    // Counts calls that began while another of the same component was running.
    std::map<std::string, int> sobreposicoes;
    std::map<std::string, int> chamadas;

    // Takes the mutex itself, so calling it with the mutex held would deadlock.
    void record(std::string name, std::vector<std::string> args = {})
    {
        std::lock_guard lock(mutex);
        calls.push_back({std::move(name), std::move(args)});
    }
};

namespace {

/// One call of a component, from entry to return: counts the calls of
/// the same component running at the same time.
class Chamada {
public:
    // The counts go by component name, not by object, so two objects of the same kind that run at
    // once also overlap.
    Chamada(FakeModule::State &state, const char *componente) : m_state(state), m_componente(componente)
    {
        std::chrono::milliseconds demora{0};
        {
            std::lock_guard lock(m_state.mutex);
            // Looks at the count before adding this call: the first call sees 0, and a second one
            // that starts before it ends sees 1 and is counted as an overlap.
            if (m_state.emCurso[m_componente]++ > 0)
                ++m_state.sobreposicoes[m_componente];
            ++m_state.chamadas[m_componente];
            if (const auto d = m_state.demoras.find(m_componente); d != m_state.demoras.end())
                demora = d->second;
        }
        // Sleeps without the mutex, so other calls can enter meanwhile; holding it would make them
        // wait and hide the overlaps the delay is meant to bring out.
        if (demora.count() > 0)
            std::this_thread::sleep_for(demora);
    }
    // Takes the mutex, so a method must declare its Chamada before its own lock_guard. Locals are
    // destroyed in reverse order, which releases that lock first; the other way round this would
    // deadlock.
    ~Chamada()
    {
        std::lock_guard lock(m_state.mutex);
        --m_state.emCurso[m_componente];
    }
    // A copy would subtract the same call twice.
    Chamada(const Chamada &) = delete;
    Chamada &operator=(const Chamada &) = delete;

private:
    FakeModule::State &m_state;
    std::string m_componente;
};

} // namespace

namespace {

using namespace ferrant;

class FakeError final : public RefCounted<IError> {
public:
    explicit FakeError(std::string message) : m_message(std::move(message)) {}
    std::int32_t GetCode() noexcept override { return 2; }
    std::string GetMessage() noexcept override { return m_message; }

private:
    std::string m_message;
};

// A caller that passes no slot gets no error object. Otherwise the new object is left to the
// caller; nothing here keeps a pointer to it.
void handOut(IError **slot, const std::string &message)
{
    if (slot)
        *slot = new FakeError(message);
}

// Two ways of failing: methods with an error argument return false and fill it, while the void
// print methods leave their message for ErrorStr.
class FakeNFCe final : public RefCounted<INFCe> {
public:
    explicit FakeNFCe(std::shared_ptr<FakeModule::State> state) : m_state(std::move(state)) {}

    bool LoadFromStream(const TStringStream *AStream) noexcept override
    {
        Chamada chamada(*m_state, "NFCe");
        // A missing stream is journaled as "nil", which tells it from an empty one.
        m_state->record("LoadFromStream", {AStream ? *AStream : std::string("nil")});
        return AStream != nullptr;
    }
    void Imprimir(std::int32_t Id) noexcept override {
        Chamada chamada(*m_state, "NFCe");
        m_state->record("Imprimir", {std::to_string(Id)});
        std::lock_guard lock(m_state->mutex);
        // The call has no result to fail with, so the message goes to the error slot. The setting
        // is not used up: later calls fail as well until it is cleared.
        if (!m_state->erroCupom.empty())
            m_state->erroSlot = m_state->erroCupom;
    }
    bool IprimirMov(std::int32_t Id, IError **) noexcept override
    {
        Chamada chamada(*m_state, "NFCe");
        m_state->record("IprimirMov", {std::to_string(Id)});
        return true;
    }
    bool ImprimirSangriaSuprimento(std::int32_t AId, std::int32_t AQtdVias, std::int32_t AUsuarioId,
                                   const std::string &Operacao, IError **AErro) noexcept override
    {
        Chamada chamada(*m_state, "NFCe");
        m_state->record("ImprimirSangriaSuprimento",
                        {std::to_string(AId), std::to_string(AQtdVias), std::to_string(AUsuarioId), Operacao});
        std::lock_guard lock(m_state->mutex);
        if (m_state->erroImpressao.empty())
            return true;
        // Called with the mutex held, which works because handOut does not touch State.
        handOut(AErro, m_state->erroImpressao);
        return false;
    }
    bool ImprimirFechamentoSessao(std::int32_t IdSessao, std::int32_t AQtdVias, IError **) noexcept override
    {
        Chamada chamada(*m_state, "NFCe");
        m_state->record("ImprimirFechamentoSessao", {std::to_string(IdSessao), std::to_string(AQtdVias)});
        return true;
    }
    bool GetDadosCertificado(const std::string &Certificado, const std::string &Senha, TRetDadosCertificado &ARetorno,
                             IError **AErro) noexcept override
    {
        Chamada chamada(*m_state, "NFCe");
        m_state->record("GetDadosCertificado", {Certificado, Senha});
        std::lock_guard lock(m_state->mutex);
        // A set message wins over the validity date, and ARetorno stays as the caller passed it.
        if (!m_state->erroCertificado.empty()) {
            handOut(AErro, m_state->erroCertificado);
            return false;
        }
        ARetorno.EmitidoPara = "ZEL COMERCIO LTDA:11222333000181";
        ARetorno.NumeroSerie = "01";
        ARetorno.Validade = TDateTime(m_state->validade);
        return true;
    }
    void SetConnection(const std::string &DataBase) noexcept override {
        Chamada chamada(*m_state, "NFCe");
        m_state->record("SetConnection", {DataBase});
    }
    bool ValidaDocumento(std::int32_t TipoDoc, const std::string &Doc) noexcept override
    {
        Chamada chamada(*m_state, "NFCe");
        m_state->record("ValidaDocumento", {std::to_string(TipoDoc), Doc});
        // The module's answer is the documents' own check digits.
        return TipoDoc == 1 ? CNPJValido(Doc) : CPFValido(Doc);
    }
    bool ImprimirDuplicatas(std::int32_t IdMovimento, IError **) noexcept override
    {
        Chamada chamada(*m_state, "NFCe");
        m_state->record("ImprimirDuplicatas", {std::to_string(IdMovimento)});
        return true;
    }
    void ImprimirViasTef(const TStringList &ListViasTef, std::int32_t ModeloImpressora) noexcept override
    {
        Chamada chamada(*m_state, "NFCe");
        // The arguments start with the number of texts and the printer model, followed by the
        // texts: two of them on model 3 give "2", "3", first, second.
        std::vector<std::string> args{std::to_string(ListViasTef.size()), std::to_string(ModeloImpressora)};
        args.insert(args.end(), ListViasTef.begin(), ListViasTef.end());
        m_state->record("ImprimirViasTef", std::move(args));
        std::lock_guard lock(m_state->mutex);
        if (!m_state->erroVias.empty())
            m_state->erroSlot = m_state->erroVias;
    }
    bool ImprimirComprovantePIX(std::int32_t IdMovimento, IError **) noexcept override
    {
        Chamada chamada(*m_state, "NFCe");
        m_state->record("ImprimirComprovantePIX", {std::to_string(IdMovimento)});
        return true;
    }

private:
    std::shared_ptr<FakeModule::State> m_state;
};

// Keeps the data of the latest configuration or start for ObtemCpf, and owns the list of receipts
// that two of its methods hand out.
class FakeTef final : public RefCounted<ITef> {
public:
    explicit FakeTef(std::shared_ptr<FakeModule::State> state) : m_state(std::move(state)) {}
    bool CarregarConfiguracaoTEF(const TTefDialData &d, IError **) noexcept override
    {
        Chamada chamada(*m_state, "TEF");
        m_state->record("CarregarConfiguracaoTEF",
                        {std::to_string(d.OperadoraTef), std::to_string(d.TipoTransacao), d.CnpjEmpresa,
                         d.CnpjSoftwareHouse, std::to_string(d.QtdParcela)});
        m_dados = d;
        return true;
    }
    TDadosRetornoTef IniciarTEF(const TTefDialData &d) noexcept override
    {
        Chamada chamada(*m_state, "TEF");
        m_state->record("IniciarTEF", {std::to_string(d.TipoTransacao), std::to_string(d.QtdParcela),
                                       std::to_string(d.Valor), d.DocumentoVinculado});
        m_dados = d;
        // Copied under the mutex and called after its release, so a script may block or use the
        // FakeModule's own methods, which take the same mutex.
        std::function<TDadosRetornoTefFn> roteiro;
        {
            std::lock_guard lock(m_state->mutex);
            roteiro = m_state->roteiroTef;
        }
        if (roteiro)
            return roteiro(d);
        // Without a script the result is a default one with just the message filled in.
        TDadosRetornoTef r;
        r.Msg = "Transação não disponível no módulo de teste.";
        return r;
    }
    bool CancelarTransacoesPendentes(IError **) noexcept override
    {
        Chamada chamada(*m_state, "TEF");
        m_state->record("CancelarTransacoesPendentes");
        return true;
    }
    // The caller gets a pointer to this object's own list, not a copy: it must not free it, and
    // the pointer dies with the object.
    bool ImprimirTransacoesPendentes(TStringList **AViasTef, IError **) noexcept override
    {
        Chamada chamada(*m_state, "TEF");
        m_state->record("ImprimirTransacoesPendentes");
        if (AViasTef)
            *AViasTef = &m_vias;
        return true;
    }
    bool ADM(std::int32_t) noexcept override
    {
        Chamada chamada(*m_state, "TEF");
        m_state->record("ADM");
        std::lock_guard lock(m_state->mutex);
        // The receipts are replaced even when the scripted result is a failure. Pointers and
        // references handed out earlier show the new contents.
        m_vias = m_state->viasAdm;
        return m_state->admOk;
    }
    std::string ObtemCpf(std::int32_t) noexcept override
    {
        Chamada chamada(*m_state, "TEF");
        m_state->record("ObtemCpf");
        std::function<std::string(const TTefDialData &)> roteiro;
        {
            std::lock_guard lock(m_state->mutex);
            roteiro = m_state->roteiroCpf;
        }
        // The script gets the data of the last CarregarConfiguracaoTEF or IniciarTEF, or default
        // data when neither was called. Without a script the answer is an empty text.
        return roteiro ? roteiro(m_dados) : std::string();
    }
    // Has no Chamada, so a cancel sent while IniciarTEF is running neither counts as an overlap
    // nor waits for the component's delay.
    void CancelaOperacaoTefViaOperador(bool) noexcept override { m_state->record("CancelaOperacaoTefViaOperador"); }
    // Returns the list that the last ADM call filled, by reference; it is empty before that.
    TStringList &ImprimirComprovanteADM() noexcept override
    {
        Chamada chamada(*m_state, "TEF");
        m_state->record("ImprimirComprovanteADM");
        return m_vias;
    }

private:
    std::shared_ptr<FakeModule::State> m_state;
    TStringList m_vias;
    TTefDialData m_dados;
};

// Keeps no data between calls: the answers come from the two scripts or from fixed defaults.
class FakePix final : public RefCounted<IPixCobranca> {
public:
    explicit FakePix(std::shared_ptr<FakeModule::State> state) : m_state(std::move(state)) {}
    bool Configurar(const TPixData &) noexcept override
    {
        Chamada chamada(*m_state, "PIX");
        m_state->record("Configurar");
        return true;
    }
    bool GerarCobranca(const TPixData &d, TPixRetorno &ARetorno, IError **) noexcept override
    {
        Chamada chamada(*m_state, "PIX");
        m_state->record("GerarCobranca");
        std::function<TPixRetorno(const TPixData &)> roteiro;
        {
            std::lock_guard lock(m_state->mutex);
            roteiro = m_state->gerarPix;
        }
        if (roteiro) {
            ARetorno = roteiro(d);
            return true;
        }
        // Still returns true: the failure is carried by the message in ARetorno, not by the result
        // or the error argument.
        ARetorno.MsgCobranca = "Verifique suas credenciais ou sua conexão com a internet.";
        return true;
    }
    TPixRetorno ConsultaPix(const TPixData &d) noexcept override
    {
        Chamada chamada(*m_state, "PIX");
        m_state->record("ConsultaPix");
        std::function<TPixRetorno(const TPixData &)> roteiro;
        {
            std::lock_guard lock(m_state->mutex);
            roteiro = m_state->consultaPix;
        }
        if (roteiro)
            return roteiro(d);
        TPixRetorno r;
        // Without a script a query reports an error, so it cannot be taken for a payment.
        r.ErroCobranca = true;
        return r;
    }
    /// Answers as the scripted query would after the end.
    TPixRetorno EncerraCobranca(const TPixData &d) noexcept override
    {
        // No Chamada here, because ConsultaPix opens one and a second around it would count as an
        // overlap with itself. The journal gets two entries, EncerraCobranca and then ConsultaPix.
        m_state->record("EncerraCobranca");
        return ConsultaPix(d);
    }

private:
    std::shared_ptr<FakeModule::State> m_state;
};

// The active flag is a plain value of the object: reading or setting it is neither journaled nor
// counted, and SetConfig, Abrir and Fechar leave it unchanged.
class FakeBalanca final : public RefCounted<IBalanca> {
public:
    explicit FakeBalanca(std::shared_ptr<FakeModule::State> state) : m_state(std::move(state)) {}
    bool GetAtivo() noexcept override { return m_ativo; }
    void SetAtivo(bool Value) noexcept override { m_ativo = Value; }
    bool SetConfig(const TBalancaConfig &c) noexcept override
    {
        Chamada chamada(*m_state, "Balanca");
        // The enumerations are journaled as their numeric values, so tests compare numbers.
        m_state->record("SetConfig", {std::to_string(static_cast<int>(c.Modelo)), std::to_string(c.Device.Baud),
                                      std::to_string(c.Device.Data), std::to_string(static_cast<int>(c.Device.Parity)),
                                      std::to_string(static_cast<int>(c.Device.Stop)),
                                      std::to_string(static_cast<int>(c.Device.HandShale)), std::to_string(c.Port),
                                      std::to_string(c.Interval)});
        return true;
    }
    bool LerPeso(std::int32_t ATimeOut, double &APeso) noexcept override
    {
        Chamada chamada(*m_state, "Balanca");
        m_state->record("LerPeso", {std::to_string(ATimeOut)});
        std::lock_guard lock(m_state->mutex);
        // The value the caller sees unless a reading replaces it. After Pesos with 1.5 and an
        // empty entry, the first call returns true with 1.5, the second false with -9, and further
        // calls true with -9.
        APeso = -9;
        if (m_state->pesos.empty())
            return true;
        const std::optional<double> leitura = m_state->pesos.front();
        // The reading is used up even when it stands for a failure, so the next call moves on.
        m_state->pesos.erase(m_state->pesos.begin());
        if (!leitura)
            return false;
        APeso = *leitura;
        return true;
    }
    void Abrir() noexcept override {
        Chamada chamada(*m_state, "Balanca");
        m_state->record("Abrir");
    }
    bool Fechar(IError **) noexcept override
    {
        Chamada chamada(*m_state, "Balanca");
        m_state->record("Fechar");
        return true;
    }
    void Reiniciar() noexcept override {
        Chamada chamada(*m_state, "Balanca");
        m_state->record("Reiniciar");
    }

private:
    std::shared_ptr<FakeModule::State> m_state;
    bool m_ativo = false;
};

} // namespace

FakeModule::FakeModule() : m_state(std::make_shared<State>()) {}
FakeModule::~FakeModule() = default;

// Applies to the four Create methods until it is called again with an empty text.
void FakeModule::FalharCriacao(std::string mensagem)
{
    std::lock_guard lock(m_state->mutex);
    m_state->falhaCriacao = std::move(mensagem);
}

void FakeModule::ValidadeCertificado(double validade)
{
    std::lock_guard lock(m_state->mutex);
    m_state->validade = validade;
    // Without this an earlier CertificadoInvalido would still win, because the error is tested
    // first.
    m_state->erroCertificado.clear();
}

// Stays in force until ValidadeCertificado is called or an empty message is given; the stored date
// is kept.
void FakeModule::CertificadoInvalido(std::string mensagem)
{
    std::lock_guard lock(m_state->mutex);
    m_state->erroCertificado = std::move(mensagem);
}

// Affects ImprimirSangriaSuprimento alone; the other print methods with an error argument still
// succeed.
void FakeModule::FalharImpressao(std::string mensagem)
{
    std::lock_guard lock(m_state->mutex);
    m_state->erroImpressao = std::move(mensagem);
}

// Makes Imprimir leave this message for ErrorStr; an empty text ends it.
void FakeModule::FalharCupom(std::string mensagem)
{
    std::lock_guard lock(m_state->mutex);
    m_state->erroCupom = std::move(mensagem);
}

// The same for ImprimirViasTef, with a setting of its own, so the receipts can fail while the
// coupon prints.
void FakeModule::FalharVias(std::string mensagem)
{
    std::lock_guard lock(m_state->mutex);
    m_state->erroVias = std::move(mensagem);
}

// Takes effect at the next IniciarTEF, also for objects created before; a call already running
// keeps the function it copied. An empty function brings back the default answer.
void FakeModule::RoteiroTef(std::function<ferrant::TDadosRetornoTef(const ferrant::TTefDialData &)> iniciar)
{
    std::lock_guard lock(m_state->mutex);
    m_state->roteiroTef = std::move(iniciar);
}

void FakeModule::RoteiroCpf(std::function<std::string(const ferrant::TTefDialData &)> obtemCpf)
{
    std::lock_guard lock(m_state->mutex);
    m_state->roteiroCpf = std::move(obtemCpf);
}

// Both values are read when ADM is called, so this must come before it.
void FakeModule::ResultadoAdm(bool admOk, std::vector<std::string> viasAdm)
{
    std::lock_guard lock(m_state->mutex);
    m_state->admOk = admOk;
    m_state->viasAdm = std::move(viasAdm);
}

// Replaces both scripts at once; an empty function brings back the default for its method.
void FakeModule::RoteiroPix(std::function<ferrant::TPixRetorno(const ferrant::TPixData &)> gerar,
                            std::function<ferrant::TPixRetorno(const ferrant::TPixData &)> consulta)
{
    std::lock_guard lock(m_state->mutex);
    m_state->gerarPix = std::move(gerar);
    m_state->consultaPix = std::move(consulta);
}

// The name must match the one the methods give their Chamada: "NFCe", "TEF", "PIX" or "Balanca".
// Another name is stored but delays nothing, and a time of zero removes the delay.
void FakeModule::Demora(const std::string &componente, std::chrono::milliseconds tempo)
{
    std::lock_guard lock(m_state->mutex);
    m_state->demoras[componente] = tempo;
}

// A component that never overlapped has no entry, so an empty map means that no calls ran
// together.
std::map<std::string, int> FakeModule::Sobreposicoes() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->sobreposicoes;
}

std::map<std::string, int> FakeModule::ChamadasPorComponente() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->chamadas;
}

std::vector<FakeModule::Call> FakeModule::Calls() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->calls;
}

std::vector<FakeModule::Call> FakeModule::Calls(const std::string &name) const
{
    std::vector<Call> out;
    // Calls() returns a copy that lives until the loop ends, so its entries can be moved out
    // without touching the journal.
    for (Call &c : Calls())
        if (c.name == name)
            out.push_back(std::move(c));
    return out;
}

namespace {

template <typename I, typename Impl>
bool create(const std::shared_ptr<FakeModule::State> &state, const char *factory, ferrant::Ref<I> &out)
{
    // Emptied first, so a failed creation leaves out without an object rather than with the old
    // one.
    out.reset();
    // Stands before the lock because record takes the same mutex. Refused attempts are journaled
    // too.
    state->record(factory);
    std::lock_guard lock(state->mutex);
    if (!state->falhaCriacao.empty()) {
        // The refusal is reported by the false result, and its text waits here for ErrorStr.
        state->erroSlot = state->falhaCriacao;
        return false;
    }
    *out.put() = new Impl(state);
    return true;
}

} // namespace

bool FakeModule::CreateNFCe(ferrant::Ref<ferrant::INFCe> &out)
{
    return create<ferrant::INFCe, FakeNFCe>(m_state, "CreateNFCe", out);
}
bool FakeModule::CreateTef(ferrant::Ref<ferrant::ITef> &out)
{
    return create<ferrant::ITef, FakeTef>(m_state, "CreateTef", out);
}
bool FakeModule::CreatePix(ferrant::Ref<ferrant::IPixCobranca> &out)
{
    return create<ferrant::IPixCobranca, FakePix>(m_state, "CreatePix", out);
}
void FakeModule::Pesos(std::vector<std::optional<double>> leituras)
{
    std::lock_guard lock(m_state->mutex);
    // Drops readings not yet used; the new list starts with its first entry.
    m_state->pesos = std::move(leituras);
}

bool FakeModule::CreateBalanca(ferrant::Ref<ferrant::IBalanca> &out)
{
    return create<ferrant::IBalanca, FakeBalanca>(m_state, "CreateBalanca", out);
}

std::string FakeModule::ErrorStr()
{
    std::lock_guard lock(m_state->mutex);
    // Reading clears the slot, so a second call returns an empty text until something fails again.
    return std::exchange(m_state->erroSlot, {});
}

} // namespace zel::testing
