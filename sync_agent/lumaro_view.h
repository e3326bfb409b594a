#pragma once

#include <string>

namespace zel::lumaro {

/// What the core shows. Called from any thread; progress calls come only
/// for manual runs.
class ILumaroView {
public:
    virtual ~ILumaroView() = default;
    /// Row 1..8 of the progress panel; an empty text keeps the row's own.
    virtual void ShowProgressRow(int row, bool isError, const std::string &text) = 0;
    virtual void PrepareProgressPanel(bool isSales) = 0;
    /// Step 0..3 of the progress strip.
    virtual void LoadingIncrement(int step) = 0;
    virtual void ResetLoading() = 0;
    /// Shows or hides the strip with the captions of a load or an upload.
    virtual void ShowStrip(bool show, bool isSales) = 0;
    /// A message box with an OK button (blocks until closed).
    virtual void Mensagem(const std::string &text) = 0;
    /// The system notification "ZEL Tessik" of automatic upload errors.
    virtual void NotifyIntegrationError(const std::string &text) = 0;
    /// The point-of-sale import may be asked again.
    virtual void HabilitaImportacao() = 0;
};

} // namespace zel::lumaro
