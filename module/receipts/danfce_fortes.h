#pragma once

// The NFC-e consumer receipt on an 80 mm roll: its bands, texts and
// visibility rules, built as a ReceiptDoc from one note and drawn by the
// report renderer.

#include "common/report/receipt_doc.h"
#include "module/receipts/danfe_report.h"

namespace zel::ferrant {

class TZarNFeDANFCeFortes : public TZarNFeDANFCEClass {
public:
    int TamanhoLogoHeight = 50;
    int TamanhoLogoWidth = 77;
    report::Fonte FonteLinhaItem{"Lucida Console", 7};

    /// The receipt of one note (the items hidden when `resumido` or when
    /// ImprimeItens is off).
    report::ReceiptDoc MontarRecibo(const nfe::TNFe &NFe, bool resumido = false) const;

    /// Prints the given note, or the component's first one.
    void ImprimirDANFE(const nfe::TNFe *NFe = nullptr) override;
    void ImprimirDANFEResumido(const nfe::TNFe *NFe = nullptr) override;

protected:
    std::string NomeClasse() const override { return "TZarNFeDANFCeFortes"; }

private:
    void imprimir(const nfe::TNFe *NFe, bool resumido);
};

/// pt-BR document and contact formats of the receipts.
std::string FormatarCNPJ(const std::string &cnpj);
std::string FormatarCPF(const std::string &cpf);
std::string FormatarCEP(int cep);
std::string FormatarFone(const std::string &fone);

} // namespace zel::ferrant
