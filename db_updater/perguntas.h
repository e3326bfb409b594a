#pragma once

#include <string>

namespace zel::db_updater {

/// The questions and messages of a run, answered by the wizard's dialogs,
/// by "--yes" on the command line, or by a test.
class IPerguntas {
public:
    virtual ~IPerguntas() = default;
    /// A yes/no question; true for Yes.
    virtual bool Pergunta(const std::string &Texto) = 0;
    /// An information message with an OK button.
    virtual void Informa(const std::string &Texto) = 0;
};

} // namespace zel::db_updater
