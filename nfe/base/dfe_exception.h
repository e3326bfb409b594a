#pragma once

#include <stdexcept>
#include <string>

namespace zel::nfe {

/// The NF-e stack's exception; carries only its message.
class EZarDFeException : public std::runtime_error {
public:
    explicit EZarDFeException(const std::string &msg) : std::runtime_error(msg) {}
    /// Same as the one-argument form; kept for callers that pass a spare value.
    EZarDFeException(const std::string &msg, int /*dummy*/) : std::runtime_error(msg) {}
};

/// Raised by the signing layer when the certificate has no private key.
class EZarDFeExceptionNoPrivateKey : public EZarDFeException {
public:
    using EZarDFeException::EZarDFeException;
};

/// Raised by the signing layer when a peer does not answer in time.
class EZarDFeExceptionTimeOut : public EZarDFeException {
public:
    using EZarDFeException::EZarDFeException;
};

} // namespace zel::nfe
