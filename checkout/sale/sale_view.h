#pragma once

#include <cstdint>
#include <functional>
#include <string>

// What the sale's logic asks of the sale screen. The screen (TfrmPDV)
// implements it with widgets; tests record the calls.
namespace zel::checkout {

/// One line of the item list.
struct TItemRow {
    int Sequencial = 0;
    std::string Descricao;  // product code + " - " + description
    std::string Unidade;
    double Quantidade = 0;
    double PrecoUnitario = 0;
    double PrecoTotal = 0;
};

class ISaleView {
public:
    virtual ~ISaleView() = default;
    /// The form's function keys on or off.
    virtual void SetKeysEnabled(bool on) = 0;
    /// Clears the item and instalment lists, the entry and the totals.
    virtual void ResetaTelaPDV() = 0;
    virtual void SetEntryEnabled(bool on) = 0;
    virtual bool EntryEnabled() const = 0;
    virtual void SetEntryPrompt(const std::string &prompt) = 0;
    virtual void FocusEntry() = 0;
    virtual void RepintaTela() = 0;
    /// The mode caption and the colour of the top bar.
    virtual void LabelMovPDV(bool modoFiscal) = 0;
    /// The branch's logo (picture bytes; empty: none).
    virtual void ShowLogo(const std::string &picture) = 0;
    virtual void ClearItems() = 0;
    virtual void AddItemRow(const TItemRow &row) = 0;
    /// Shows the cash-session form for the operation ("A", "S", "D") and
    /// answers whether it ended with OK.
    virtual bool ShowCashForm(const std::string &operacao) = 0;
    /// Opens the supervisor release panel for a reason code.
    virtual void OpenReleasePanel(const std::string &motivo, const std::string &texto) = 0;
    /// Closes the screen (the close event follows).
    virtual void CloseScreen() = 0;
    /// The prompt the item entry shows now.
    virtual std::string EntryPrompt() const { return {}; }
    /// Runs `fn` once on the screen's thread after about `ms`, without
    /// blocking it in between; the screen's going cancels it. A view that
    /// has no timer never runs it.
    virtual void SingleShot(std::int64_t ms, std::function<void()> fn)
    {
        (void)ms;
        (void)fn;
    }
};

} // namespace zel::checkout
