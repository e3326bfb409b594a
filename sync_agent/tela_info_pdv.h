#pragma once



#include <QWidget>

#include <optional>
#include <string>
#include <utility>
#include <vector>

class QLabel;
class QPushButton;

namespace zel::db {
class Connection;
}

namespace zel::lumaro {

constexpr const char *kSemDados = "Sem dados Informados";

/// What the point-of-sale information screen shows, read from the local
/// database. Each field is (label, text); an empty value reads kSemDados.
struct TInfoPontoVenda {
    std::vector<std::pair<std::string, std::string>> campos;
    std::vector<std::pair<std::string, std::string>> filial;
    std::string pfx;            // FilialCertificadoDigitalPfx's bytes
    std::string senhaCertificado;
};

/// True when the first active CONFIG row has a point of sale.
bool ValidaConfig(db::Connection &conexao);

/// The point of sale with that code; nothing when there is no such row.
std::optional<TInfoPontoVenda> CarregaInfoPontoVenda(db::Connection &conexao, const std::string &codigo);

/// The CSC as shown: only its last four characters.
std::string MascaraCsc(const std::string &csc);

/// The information screen ("Informações do Ponto de Venda").
class TfrmInfoPDV : public QWidget {
    Q_OBJECT

public:
    explicit TfrmInfoPDV(QWidget *parent = nullptr);

    /// Fills the screen for the point of sale `codigo`; false when the
    /// screen must stay closed (row missing: silently; certificate not
    /// readable: after "Erro ao ler informações do Certificado.").
    bool Carrega(db::Connection &conexao, const std::string &codigo, double agora);

    void btnConfigPDVDadosFilialClick();

private:
    std::vector<QLabel *> m_campos;
    std::vector<QLabel *> m_filial;
    QLabel *lblCertEmitidoPara = nullptr;
    QLabel *lblCertValidade = nullptr;
    QLabel *lblCertNumeroSerie = nullptr;
    QWidget *pnlDadosFilial = nullptr;
    QPushButton *btnConfigPDVDadosFilial = nullptr;
};

} // namespace zel::lumaro
