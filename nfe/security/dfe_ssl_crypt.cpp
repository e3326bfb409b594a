/*
 * Implements the common part of certificate loading and makes the operations a back-end has to
 * supply fail with an exception naming the operation and the class. CarregarCertificado is the
 * working path: it drops the old certificate, picks one source from the owning TDFeSSL, calls the
 * matching virtual loader, lets LerInfoCertificadoCarregado fill the data and then raises the
 * loaded flag. A derived class therefore overrides the loaders, not the sequence.
 */
#include "nfe/security/dfe_ssl_crypt.h"

#include "nfe/base/dfe_exception.h"
#include "nfe/security/dfe_ssl.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace zel::nfe {

TDFeSSLCryptClass::TDFeSSLCryptClass(TDFeSSL &owner) : m_ssl(owner) {}

void TDFeSSLCryptClass::naoSuportado(const std::string &operation) const
{
    throw EZarDFeException("\"" + operation + "\" não suportado em: " + ClassName());
}

void TDFeSSLCryptClass::Clear()
{
    m_dados.Clear();
    m_lista.clear();
}

std::string TDFeSSLCryptClass::Versao()
{
    return {};
}

std::string TDFeSSLCryptClass::CalcHash(std::istream &, TSSLDgst, bool)
{
    naoSuportado("CalcHash");
}

bool TDFeSSLCryptClass::ValidarHash(std::istream &, TSSLDgst, const std::string &, bool)
{
    naoSuportado("ValidarHash");
}

void TDFeSSLCryptClass::DescarregarCertificado()
{
    m_dados.Clear();
    m_certificadoLido = false;
}

void TDFeSSLCryptClass::SelecionarCertificado()
{
    naoSuportado("SelecionarCertificado");
}

void TDFeSSLCryptClass::LerCertificadosStore()
{
    naoSuportado("LerCertificadosStore");
}

void TDFeSSLCryptClass::CarregarCertificadoPublico(const std::string &)
{
    naoSuportado("CarregarCertificadoPublico");
}

void TDFeSSLCryptClass::CarregarCertificadoDeDadosPFX()
{
    throw EZarDFeException("\"CarregarCertificadoDeDadosPFX\" não implementado em: " + std::string(ClassName()));
}

void TDFeSSLCryptClass::CarregarCertificadoDeNumeroSerie()
{
    naoSuportado("CarregarCertificadoDeNumeroSerie");
}

void TDFeSSLCryptClass::CarregarCertificadoDeURLPFX()
{
    // Downloading a PFX is not part of this system.
    naoSuportado("CarregarCertificadoDeURLPFX");
}

std::string TDFeSSLCryptClass::GetCertPFXData()
{
    return m_ssl.DadosPFX();
}

void TDFeSSLCryptClass::CarregarCertificado()
{
    DescarregarCertificado();
    m_dados.Clear();
    m_lista.clear();

    // The first non-empty source wins, in the order URL, PFX data, file, serial number.
    if (!m_ssl.URLPFX().empty()) {
        CarregarCertificadoDeURLPFX();
    } else if (!m_ssl.DadosPFX().empty()) {
        CarregarCertificadoDeDadosPFX();
    } else if (!m_ssl.ArquivoPFX().empty()) {
        const std::string name = m_ssl.ArquivoPFX();
        std::error_code ec;
        // With the error_code overload an unreadable path yields false instead of a filesystem
        // exception, so a directory and a missing file give the same message.
        if (!std::filesystem::is_regular_file(name, ec))
            throw EZarDFeException("Arquivo: " + name + " não encontrado");
        std::ifstream in(name, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        if (!in)
            throw EZarDFeException("Arquivo: " + name + " não encontrado");
        // CarregarCertificadoDeDadosPFX takes no argument, so the bytes go to the owner, where
        // GetCertPFXData reads them.
        m_ssl.SetDadosPFX(bytes.str());
        CarregarCertificadoDeDadosPFX();
    } else if (!m_ssl.NumeroSerie().empty()) {
        CarregarCertificadoDeNumeroSerie();
    } else {
        throw EZarDFeException("DadosPFX, ArquivoPFX, URLPFX ou NumeroSerie não especificados !");
    }
    LerInfoCertificadoCarregado();
    // Set last: a loader that throws never reaches this line.
    m_certificadoLido = true;
}

} // namespace zel::nfe
