#include "testing/fake_module.h"

#include "common/util/document_validators.h"
#include "module/boundary/ref_counted.h"

#include <utility>

namespace zel::testing {

struct FakeModule::State {
    mutable std::mutex mutex;
    std::vector<Call> calls;
    std::string falhaCriacao;
    std::string erroSlot;
    double validade = 0;
    std::string erroCertificado;
    std::string erroImpressao;
    std::vector<std::optional<double>> pesos;

    void record(std::string name, std::vector<std::string> args = {})
    {
        std::lock_guard lock(mutex);
        calls.push_back({std::move(name), std::move(args)});
    }
};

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

void handOut(IError **slot, const std::string &message)
{
    if (slot)
        *slot = new FakeError(message);
}

class FakeNFCe final : public RefCounted<INFCe> {
public:
    explicit FakeNFCe(std::shared_ptr<FakeModule::State> state) : m_state(std::move(state)) {}

    bool LoadFromStream(const TStringStream *AStream) noexcept override
    {
        m_state->record("LoadFromStream", {AStream ? *AStream : std::string("nil")});
        return AStream != nullptr;
    }
    void Imprimir(std::int32_t Id) noexcept override { m_state->record("Imprimir", {std::to_string(Id)}); }
    bool IprimirMov(std::int32_t Id, IError **) noexcept override
    {
        m_state->record("IprimirMov", {std::to_string(Id)});
        return true;
    }
    bool ImprimirSangriaSuprimento(std::int32_t AId, std::int32_t AQtdVias, std::int32_t AUsuarioId,
                                   const std::string &Operacao, IError **AErro) noexcept override
    {
        m_state->record("ImprimirSangriaSuprimento",
                        {std::to_string(AId), std::to_string(AQtdVias), std::to_string(AUsuarioId), Operacao});
        std::lock_guard lock(m_state->mutex);
        if (m_state->erroImpressao.empty())
            return true;
        handOut(AErro, m_state->erroImpressao);
        return false;
    }
    bool ImprimirFechamentoSessao(std::int32_t IdSessao, std::int32_t AQtdVias, IError **) noexcept override
    {
        m_state->record("ImprimirFechamentoSessao", {std::to_string(IdSessao), std::to_string(AQtdVias)});
        return true;
    }
    bool GetDadosCertificado(const std::string &Certificado, const std::string &Senha, TRetDadosCertificado &ARetorno,
                             IError **AErro) noexcept override
    {
        m_state->record("GetDadosCertificado", {Certificado, Senha});
        std::lock_guard lock(m_state->mutex);
        if (!m_state->erroCertificado.empty()) {
            handOut(AErro, m_state->erroCertificado);
            return false;
        }
        ARetorno.EmitidoPara = "ZEL COMERCIO LTDA:11222333000181";
        ARetorno.NumeroSerie = "01";
        ARetorno.Validade = TDateTime(m_state->validade);
        return true;
    }
    void SetConnection(const std::string &DataBase) noexcept override { m_state->record("SetConnection", {DataBase}); }
    bool ValidaDocumento(std::int32_t TipoDoc, const std::string &Doc) noexcept override
    {
        m_state->record("ValidaDocumento", {std::to_string(TipoDoc), Doc});
        // The module's answer is the documents' own check digits.
        return TipoDoc == 1 ? CNPJValido(Doc) : CPFValido(Doc);
    }
    bool ImprimirDuplicatas(std::int32_t IdMovimento, IError **) noexcept override
    {
        m_state->record("ImprimirDuplicatas", {std::to_string(IdMovimento)});
        return true;
    }
    void ImprimirViasTef(const TStringList &ListViasTef, std::int32_t ModeloImpressora) noexcept override
    {
        m_state->record("ImprimirViasTef", {std::to_string(ListViasTef.size()), std::to_string(ModeloImpressora)});
    }
    bool ImprimirComprovantePIX(std::int32_t IdMovimento, IError **) noexcept override
    {
        m_state->record("ImprimirComprovantePIX", {std::to_string(IdMovimento)});
        return true;
    }

private:
    std::shared_ptr<FakeModule::State> m_state;
};

class FakeTef final : public RefCounted<ITef> {
public:
    explicit FakeTef(std::shared_ptr<FakeModule::State> state) : m_state(std::move(state)) {}
    bool CarregarConfiguracaoTEF(const TTefDialData &, IError **) noexcept override
    {
        m_state->record("CarregarConfiguracaoTEF");
        return true;
    }
    TDadosRetornoTef IniciarTEF(const TTefDialData &) noexcept override
    {
        m_state->record("IniciarTEF");
        TDadosRetornoTef r;
        r.Msg = "Transação não disponível no módulo de teste.";
        return r;
    }
    bool CancelarTransacoesPendentes(IError **) noexcept override
    {
        m_state->record("CancelarTransacoesPendentes");
        return true;
    }
    bool ImprimirTransacoesPendentes(TStringList **AViasTef, IError **) noexcept override
    {
        m_state->record("ImprimirTransacoesPendentes");
        if (AViasTef)
            *AViasTef = &m_vias;
        return true;
    }
    bool ADM(std::int32_t) noexcept override
    {
        m_state->record("ADM");
        return true;
    }
    std::string ObtemCpf(std::int32_t) noexcept override
    {
        m_state->record("ObtemCpf");
        return {};
    }
    void CancelaOperacaoTefViaOperador(bool) noexcept override { m_state->record("CancelaOperacaoTefViaOperador"); }
    TStringList &ImprimirComprovanteADM() noexcept override
    {
        m_state->record("ImprimirComprovanteADM");
        return m_vias;
    }

private:
    std::shared_ptr<FakeModule::State> m_state;
    TStringList m_vias;
};

class FakePix final : public RefCounted<IPixCobranca> {
public:
    explicit FakePix(std::shared_ptr<FakeModule::State> state) : m_state(std::move(state)) {}
    bool Configurar(const TPixData &) noexcept override
    {
        m_state->record("Configurar");
        return true;
    }
    bool GerarCobranca(const TPixData &, TPixRetorno &ARetorno, IError **) noexcept override
    {
        m_state->record("GerarCobranca");
        ARetorno.MsgCobranca = "Verifique suas credenciais ou sua conexão com a internet.";
        return true;
    }
    TPixRetorno ConsultaPix(const TPixData &) noexcept override
    {
        m_state->record("ConsultaPix");
        TPixRetorno r;
        r.ErroCobranca = true;
        return r;
    }

private:
    std::shared_ptr<FakeModule::State> m_state;
};

class FakeBalanca final : public RefCounted<IBalanca> {
public:
    explicit FakeBalanca(std::shared_ptr<FakeModule::State> state) : m_state(std::move(state)) {}
    bool GetAtivo() noexcept override { return m_ativo; }
    void SetAtivo(bool Value) noexcept override { m_ativo = Value; }
    bool SetConfig(const TBalancaConfig &c) noexcept override
    {
        m_state->record("SetConfig", {std::to_string(static_cast<int>(c.Modelo)), std::to_string(c.Device.Baud),
                                      std::to_string(c.Device.Data), std::to_string(static_cast<int>(c.Device.Parity)),
                                      std::to_string(static_cast<int>(c.Device.Stop)),
                                      std::to_string(static_cast<int>(c.Device.HandShale)), std::to_string(c.Port),
                                      std::to_string(c.Interval)});
        return true;
    }
    bool LerPeso(std::int32_t ATimeOut, double &APeso) noexcept override
    {
        m_state->record("LerPeso", {std::to_string(ATimeOut)});
        std::lock_guard lock(m_state->mutex);
        APeso = -9;
        if (m_state->pesos.empty())
            return true;
        const std::optional<double> leitura = m_state->pesos.front();
        m_state->pesos.erase(m_state->pesos.begin());
        if (!leitura)
            return false;
        APeso = *leitura;
        return true;
    }
    void Abrir() noexcept override { m_state->record("Abrir"); }
    bool Fechar(IError **) noexcept override
    {
        m_state->record("Fechar");
        return true;
    }
    void Reiniciar() noexcept override { m_state->record("Reiniciar"); }

private:
    std::shared_ptr<FakeModule::State> m_state;
    bool m_ativo = false;
};

} // namespace

FakeModule::FakeModule() : m_state(std::make_shared<State>()) {}
FakeModule::~FakeModule() = default;

void FakeModule::FalharCriacao(std::string mensagem)
{
    std::lock_guard lock(m_state->mutex);
    m_state->falhaCriacao = std::move(mensagem);
}

void FakeModule::ValidadeCertificado(double validade)
{
    std::lock_guard lock(m_state->mutex);
    m_state->validade = validade;
    m_state->erroCertificado.clear();
}

void FakeModule::CertificadoInvalido(std::string mensagem)
{
    std::lock_guard lock(m_state->mutex);
    m_state->erroCertificado = std::move(mensagem);
}

void FakeModule::FalharImpressao(std::string mensagem)
{
    std::lock_guard lock(m_state->mutex);
    m_state->erroImpressao = std::move(mensagem);
}

std::vector<FakeModule::Call> FakeModule::Calls() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->calls;
}

std::vector<FakeModule::Call> FakeModule::Calls(const std::string &name) const
{
    std::vector<Call> out;
    for (Call &c : Calls())
        if (c.name == name)
            out.push_back(std::move(c));
    return out;
}

namespace {

template <typename I, typename Impl>
bool create(const std::shared_ptr<FakeModule::State> &state, const char *factory, ferrant::Ref<I> &out)
{
    out.reset();
    state->record(factory);
    std::lock_guard lock(state->mutex);
    if (!state->falhaCriacao.empty()) {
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
    m_state->pesos = std::move(leituras);
}

bool FakeModule::CreateBalanca(ferrant::Ref<ferrant::IBalanca> &out)
{
    return create<ferrant::IBalanca, FakeBalanca>(m_state, "CreateBalanca", out);
}

std::string FakeModule::ErrorStr()
{
    std::lock_guard lock(m_state->mutex);
    return std::exchange(m_state->erroSlot, {});
}

} // namespace zel::testing
