#pragma once

#include <stdexcept>
#include <string>

namespace zel::nfe {

/// The one exception class of the NF-e stack; its message is the Portuguese
/// text shown to the operator and written to the log.
class EZarDFeException : public std::runtime_error {
public:
    explicit EZarDFeException(const std::string &msg) : std::runtime_error(msg) {}
    /// Same as the one-argument form; kept for callers that pass a spare value.
    EZarDFeException(const std::string &msg, int /*dummy*/) : std::runtime_error(msg) {}
};

/// The certificate does not let its private key be used.
class EZarDFeExceptionNoPrivateKey : public EZarDFeException {
public:
    using EZarDFeException::EZarDFeException;
};

/// A web-service exchange ran out of time.
class EZarDFeExceptionTimeOut : public EZarDFeException {
public:
    using EZarDFeException::EZarDFeException;
};

} // namespace zel::nfe
