#pragma once

#include <stdexcept>
#include <string>

namespace zel::tef {

/// The TEF exceptions. The tree matters: printing loops catch only
/// EZarTEFDECF, the settling loops every EZarTEFErro.
class EZarTEFErro : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
/// Exchange files that cannot be read, deleted or renamed.
class EZarTEFArquivo : public EZarTEFErro {
public:
    using EZarTEFErro::EZarTEFErro;
};
/// Rule and set-up errors of the component and its clients.
class EZarTEFDErro : public EZarTEFErro {
public:
    using EZarTEFErro::EZarTEFErro;
};
/// The TEF manager did not acknowledge a request in time.
class EZarTEFDGPNaoResponde : public EZarTEFDErro {
public:
    using EZarTEFDErro::EZarTEFDErro;
};
/// A client used before its initialization.
class EZarTEFDGPNaoInicializado : public EZarTEFDErro {
public:
    using EZarTEFDErro::EZarTEFDErro;
};
/// A status file that belongs to another request.
class EZarTEFDSTSInvalido : public EZarTEFDErro {
public:
    using EZarTEFDErro::EZarTEFDErro;
};
/// The printer emulation failed.
class EZarTEFDECF : public EZarTEFDErro {
public:
    using EZarTEFDErro::EZarTEFDErro;
};

} // namespace zel::tef
