/*
 * Holds the data of a PIX charge and converts it to and from JSON, from the request and its
 * revision to the generated and complete answers. Each type clears, tests and converts its own
 * fields and passes the call on to its nested objects and its base part. Optional data is mostly
 * left out of the JSON when empty, and several fields are only read, because they arrive in
 * answers. A new field therefore has to be added to clearing, the emptiness test and reading
 * alike, and to writing if it is to be sent.
 */
#include "payments/pix/pix_cob.h"

namespace zel::pix {

using namespace json_read;

void TZarPIXInfoAdicional::Clear()
{
    nome.clear();
    valor.clear();
}

void TZarPIXInfoAdicional::AssignSchema(const TZarPIXSchema &source)
{
    // A source of another type makes this reference cast throw std::bad_cast before either field
    // changes.
    const auto &other = dynamic_cast<const TZarPIXInfoAdicional &>(source);
    nome = other.nome;
    valor = other.valor;
}

void TZarPIXInfoAdicional::DoWriteToJSon(Json &json) const
{
    json["nome"] = nome;
    json["valor"] = valor;
}

void TZarPIXInfoAdicional::DoReadFromJSon(const Json &json)
{
    nome = Texto(json, "nome");
    valor = Texto(json, "valor");
}

TZarPIXSchema &TZarPIXInfoAdicionalArray::NewSchema()
{
    // Checked before adding, so a refused entry leaves the list as it was.
    if (Count() >= kLimite)
        throw EZarPixException("Limite de infoAdicionais atingido (50)");
    return TZarPIXTypedArray::NewSchema();
}

void TZarPIXCobBase::Clear()
{
    m_chave.clear();
    m_solicitacaoPagador.clear();
    infoAdicionais.Clear();
}

bool TZarPIXCobBase::IsEmpty() const
{
    return m_chave.empty() && m_solicitacaoPagador.empty() && infoAdicionais.IsEmpty();
}

void TZarPIXCobBase::setChave(const std::string &value)
{
    // An unchanged value skips validation. This matters for a key that came from JSON, which is
    // stored unchecked and can be set again without an error.
    if (value == m_chave)
        return;
    // The validator answers with a message, and an empty one means the key is valid. A refused key
    // leaves the old one in place.
    if (const std::string erro = ValidacaoDaChavePix(value); !erro.empty())
        throw EZarPixException(erro);
    m_chave = value;
}

void TZarPIXCobBase::setSolicitacaoPagador(const std::string &value)
{
    // Cuts the text at 140 characters instead of failing. Text read from JSON is stored without
    // this cut.
    m_solicitacaoPagador = PrimeirosCaracteres(value, 140);
}

void TZarPIXCobBase::DoWriteToJSon(Json &json) const
{
    if (!m_chave.empty())
        json["chave"] = m_chave;
    if (!m_solicitacaoPagador.empty())
        json["solicitacaoPagador"] = m_solicitacaoPagador;
    // Receives the same JSON object as the fields above, as do the other nested schemas in the
    // charge types.
    infoAdicionais.WriteToJSon(json);
}

void TZarPIXCobBase::DoReadFromJSon(const Json &json)
{
    // Assigned directly and not through setChave, so reading an answer does not fail on the key's
    // format.
    m_chave = Texto(json, "chave");
    m_solicitacaoPagador = Texto(json, "solicitacaoPagador");
    infoAdicionais.ReadFromJSon(json);
}

void TZarPIXCalendarioCobBase::Clear()
{
    criacao = apresentacao = 0;
    criacao_Bias = apresentacao_Bias = 0;
    expiracao = 0;
}

bool TZarPIXCalendarioCobBase::IsEmpty() const
{
    // The offsets count too: a calendar with only an offset set is not empty, though no date would
    // be written for it.
    return criacao == 0 && apresentacao == 0 && criacao_Bias == 0 && apresentacao_Bias == 0 && expiracao == 0;
}

void TZarPIXCalendarioCobBase::DoWriteToJSon(Json &json) const
{
    // The instant and its offset are turned into one text, so they have to be set together. 0
    // means no date.
    if (criacao != 0)
        json["criacao"] = DataHoraPixComoTexto(criacao, criacao_Bias);
    if (apresentacao != 0)
        json["apresentacao"] = DataHoraPixComoTexto(apresentacao, apresentacao_Bias);
    if (expiracao != 0)
        json["expiracao"] = expiracao;
}

void TZarPIXCalendarioCobBase::DoReadFromJSon(const Json &json)
{
    criacao = DataHora(json, "criacao", criacao_Bias);
    apresentacao = DataHora(json, "apresentacao", apresentacao_Bias);
    expiracao = Inteiro(json, "expiracao");
}

void TZarPIXDevedor::Clear()
{
    // The same nine fields are listed in IsEmpty; a field missing from one of the lists would
    // survive clearing or go unnoticed in the test.
    for (std::string *field : {&cnpj, &cpf, &nome, &nomeFantasia, &email, &logradouro, &cidade, &cep, &uf})
        field->clear();
}

bool TZarPIXDevedor::IsEmpty() const
{
    for (const std::string *field : {&cnpj, &cpf, &nome, &nomeFantasia, &email, &logradouro, &cidade, &cep, &uf})
        if (!field->empty())
            return false;
    return true;
}

// Only the two document numbers and the name are sent. The other six fields are filled by reading
// alone.
void TZarPIXDevedor::DoWriteToJSon(Json &json) const
{
    if (!cnpj.empty())
        json["cnpj"] = cnpj;
    if (!cpf.empty())
        json["cpf"] = cpf;
    if (!nome.empty())
        json["nome"] = nome;
}

void TZarPIXDevedor::DoReadFromJSon(const Json &json)
{
    cnpj = Texto(json, "cnpj");
    cpf = Texto(json, "cpf");
    nome = Texto(json, "nome");
    nomeFantasia = Texto(json, "nomeFantasia");
    email = Texto(json, "email");
    logradouro = Texto(json, "logradouro");
    cidade = Texto(json, "cidade");
    cep = Texto(json, "cep");
    uf = Texto(json, "uf");
}

void TZarPIXLocationBase::Clear()
{
    id = 0;
    txId.clear();
    location.clear();
    tipoCob = TZarPIXTipoCobranca::tcoNenhuma;
    criacao = 0;
    criacao_Bias = 0;
}

bool TZarPIXLocationBase::IsEmpty() const
{
    return id == 0 && txId.empty() && location.empty() && tipoCob == TZarPIXTipoCobranca::tcoNenhuma && criacao == 0
           && criacao_Bias == 0;
}

void TZarPIXLocationBase::DoWriteToJSon(Json &json) const
{
    // A request refers to an existing location by its id alone; the remaining fields come from
    // answers. With id 0 nothing is written.
    if (id != 0)
        json["id"] = id;
}

void TZarPIXLocationBase::DoReadFromJSon(const Json &json)
{
    id = Inteiro(json, "id");
    txId = Texto(json, "txid");
    location = Texto(json, "location");
    tipoCob = TipoCobrancaDoTexto(Texto(json, "tipoCob"));
    criacao = DataHora(json, "criacao", criacao_Bias);
}

void TZarPIXRetirada::Clear()
{
    saque.Clear();
    troco.Clear();
}

void TZarPIXRetirada::DoWriteToJSon(Json &json) const
{
    saque.WriteToJSon(json);
    troco.WriteToJSon(json);
}

void TZarPIXRetirada::DoReadFromJSon(const Json &json)
{
    saque.ReadFromJSon(json);
    troco.ReadFromJSon(json);
}

void TZarPIXCobValor::Clear()
{
    original = Currency();
    modalidadeAlteracao = false;
    retirada.Clear();
}

void TZarPIXCobValor::DoWriteToJSon(Json &json) const
{
    // Written even when the amount is zero, unlike the optional members around it.
    json["original"] = ValorPixComoTexto(original);
    // Sent as the number 1 and not as a JSON true; when false the member is left out.
    if (modalidadeAlteracao)
        json["modalidadeAlteracao"] = 1;
    retirada.WriteToJSon(json);
}

void TZarPIXCobValor::DoReadFromJSon(const Json &json)
{
    original = Valor(json, "original");
    modalidadeAlteracao = Booleano(json, "modalidadeAlteracao");
    retirada.ReadFromJSon(json);
}

void TZarPIXCobSolicitada::Clear()
{
    TZarPIXCobBase::Clear();
    calendario.Clear();
    devedor.Clear();
    loc.Clear();
    valor.Clear();
}

bool TZarPIXCobSolicitada::IsEmpty() const
{
    // The base part and each nested object must be empty, so a single filled field anywhere makes
    // the charge non-empty.
    return TZarPIXCobBase::IsEmpty() && calendario.IsEmpty() && devedor.IsEmpty() && loc.IsEmpty() && valor.IsEmpty();
}

void TZarPIXCobSolicitada::DoWriteToJSon(Json &json) const
{
    calendario.WriteToJSon(json);
    devedor.WriteToJSon(json);
    loc.WriteToJSon(json);
    valor.WriteToJSon(json);
    // The qualified name runs the base part on the same object; an unqualified call would come
    // back to this method without end.
    TZarPIXCobBase::DoWriteToJSon(json);
}

void TZarPIXCobSolicitada::DoReadFromJSon(const Json &json)
{
    TZarPIXCobBase::DoReadFromJSon(json);
    calendario.ReadFromJSon(json);
    devedor.ReadFromJSon(json);
    loc.ReadFromJSon(json);
    valor.ReadFromJSon(json);
}

void TZarPIXCobRevisada::Clear()
{
    TZarPIXCobSolicitada::Clear();
    // The only state this type adds to the requested charge; stcNENHUM stands for no status.
    status = TZarPIXStatusCobranca::stcNENHUM;
}

bool TZarPIXCobRevisada::IsEmpty() const
{
    return TZarPIXCobSolicitada::IsEmpty() && status == TZarPIXStatusCobranca::stcNENHUM;
}

void TZarPIXCobRevisada::DoWriteToJSon(Json &json) const
{
    TZarPIXCobSolicitada::DoWriteToJSon(json);
    // Left out when unset, so a revision that changes only other data carries no status.
    if (status != TZarPIXStatusCobranca::stcNENHUM)
        json["status"] = StatusCobrancaComoTexto(status);
}

void TZarPIXCobRevisada::DoReadFromJSon(const Json &json)
{
    TZarPIXCobSolicitada::DoReadFromJSon(json);
    status = StatusCobrancaDoTexto(Texto(json, "status"));
}

void TZarPIXCobGerada::Clear()
{
    // Starts from the common base and not from the requested charge, so the calendar, debtor,
    // location and amount are cleared here one by one.
    TZarPIXCobBase::Clear();
    pixCopiaECola.clear();
    calendario.Clear();
    devedor.Clear();
    loc.Clear();
    valor.Clear();
    txId.clear();
    revisao = 0;
    location.clear();
    status = TZarPIXStatusCobranca::stcNENHUM;
}

bool TZarPIXCobGerada::IsEmpty() const
{
    // Mirrors the fields reset in Clear, so a cleared charge tests as empty.
    return TZarPIXCobBase::IsEmpty() && pixCopiaECola.empty() && calendario.IsEmpty() && devedor.IsEmpty()
           && loc.IsEmpty() && valor.IsEmpty() && txId.empty() && revisao == 0 && location.empty()
           && status == TZarPIXStatusCobranca::stcNENHUM;
}

void TZarPIXCobGerada::DoReadFromJSon(const Json &json)
{
    TZarPIXCobBase::DoReadFromJSon(json);
    pixCopiaECola = Texto(json, "pixCopiaECola");
    calendario.ReadFromJSon(json);
    devedor.ReadFromJSon(json);
    loc.ReadFromJSon(json);
    valor.ReadFromJSon(json);
    // The id and location at the top level are kept apart from the ones inside loc; neither pair
    // is copied to the other.
    txId = Texto(json, "txid");
    revisao = Inteiro(json, "revisao");
    location = Texto(json, "location");
    status = StatusCobrancaDoTexto(Texto(json, "status"));
}

void TZarPIXCobCompleta::Clear()
{
    TZarPIXCobGerada::Clear();
    pix.Clear();
}

void TZarPIXCobCompleta::DoReadFromJSon(const Json &json)
{
    // The generated charge is read first from the same object, then the pix member is added to it.
    TZarPIXCobGerada::DoReadFromJSon(json);
    pix.ReadFromJSon(json);
}

} // namespace zel::pix
