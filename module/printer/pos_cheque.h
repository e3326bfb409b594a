#pragma once

#include "module/printer/pos_types.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zel::printer {

/// Where the fields of one bank's cheque are printed (millimetres).
struct TZarPosCheque {
    int CodBanco = 0;
    std::string Nome;
    TZarPoint Valor, Extenso, Favorecido, Cidade, Dia, Mes, Ano, Complemento;
    void Clear() { *this = TZarPosCheque{}; }
};

/// The cheque layouts of the banks: a "ZarPosCheque.ini" file when there is
/// one, else the table built into the module.
class TZarPosCheques {
public:
    /// The layout file "ZarPosCheque.ini" of the host's home folder.
    TZarPosCheques();

    const std::string &FileName() const noexcept { return m_fileName; }
    /// Raises "Arquivo: %s não encontrado" for a file that does not exist;
    /// a new name has the layouts read again on next use.
    void SetFileName(const std::string &name);
    const std::string &ResourceName() const noexcept { return m_resourceName; }

    TZarPoint Dimensao{154, 93};
    int BancoPadrao = 0;
    bool Carregado() const noexcept { return m_carregado; }

    void Clear();
    TZarPosCheque &Add();
    int Count() const { return static_cast<int>(m_items.size()); }
    const TZarPosCheque &operator[](int i) const { return *m_items[static_cast<std::size_t>(i)]; }
    /// Reads the file (or the built-in table); always ends with a default
    /// bank that exists ("PADRAO" when nothing was read).
    void Load();
    /// Loads when needed. The layout of the bank, else (when asked) the
    /// default bank's, else none.
    const TZarPosCheque *FindPosCheque(int ACodBanco, bool UsaPadraoSeNaoAchar);

    /// Parses the layout text format (used by Load).
    void LoadFromText(std::string_view text);

private:
    std::string m_fileName;
    std::string m_resourceName = "ZarPosCheque";
    std::vector<std::unique_ptr<TZarPosCheque>> m_items;
    bool m_carregado = false;
};

/// The built-in layout text.
std::string_view ZarPosChequeRecurso();

/// The amount in Portuguese words: "um real", "um centavo", "mil duzentos e
/// trinta e quatro reais e cinquenta centavos", "um milhão de reais".
/// Raises for amounts below zero or of a trillion and more.
std::string ValorPorExtenso(double valor);

/// The amount with two decimals, "," before the cents and "." between
/// thousands: 1234.5 -> "1.234,50".
std::string FormatarValorCheque(double valor);

/// The bank number of a CMC-7 line (the first three of its 30 digits, in
/// the groups of 8, 10 and 12 digits between the line's markers). Raises
/// EPosPrinterException for a line that is not one.
int BancoDoCMC7(const std::string &linha);

/// What the Epson family's cheque reader answered (FS "b"), as the line
/// read: see TZarEscPosEpson::LeituraCheque.
std::string InterpretarLeituraCheque(const std::string &resposta);

} // namespace zel::printer
