#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace zel::net {

/// The store's shared key. Every program of the store holds the same text in
/// its home folder (file "loja.chave", mode 0600; 0640 with the folder's
/// group in a folder shared with its group); the link to the store
/// server is TLS 1.3 keyed by it, so only a program that holds the key can
/// read or write anything there, and nothing crosses the network in clear.
/// The text itself never leaves this class: what the link uses is a key
/// stretched from it, so a short text is refused.
class StoreKey {
public:
    static constexpr const char *kFileName = "loja.chave";
    static constexpr std::size_t kMinimumLength = 16;

    /// No key: the link stays clear.
    StoreKey() = default;

    /// The key from its text (blanks at the ends and line ends cut). Throws
    /// std::invalid_argument when it is shorter than kMinimumLength.
    static StoreKey FromText(std::string_view text);

    /// The key from "loja.chave" in `folder`. No file: no key. A file that
    /// others may read is set to 0600 and says so in `notes`; in a folder
    /// shared with its group and closed to others the file is the group's
    /// instead (0640, the folder's group: one of this account's is made so,
    /// another account's of that group is read). A file that
    /// cannot be read, or holds a key too short, throws std::runtime_error
    /// with a message for the operator.
    static StoreKey FromFolder(const std::filesystem::path &folder, std::string *notes = nullptr);

    /// Writes `text` as the key file of `folder`, mode 0600 (0640 with the
    /// group of a folder shared with its group) (the installer
    /// and the tests).
    static void Write(const std::filesystem::path &folder, std::string_view text);

    bool empty() const noexcept { return !m_psk; }
    const std::array<unsigned char, 32> &psk() const { return *m_psk; }

private:
    std::shared_ptr<const std::array<unsigned char, 32>> m_psk;
};

/// One connection's TLS state over a connected descriptor. The descriptor
/// is switched to non-blocking: reads and writes wait with poll and their
/// own time-outs, and take turns on the TLS state under a lock, so one
/// thread may read while another writes.
class TlsChannel {
public:
    enum class Role { Client, Server };

    /// Runs the handshake within `timeout`. Throws SocketError (the peer
    /// does not hold the store's key, closed, or did not answer).
    TlsChannel(int fd, Role role, const StoreKey &key, std::chrono::milliseconds timeout);
    /// Sets up the link without running the handshake: the caller drives it
    /// with handshakeStep (one thread may so wait for many peers at once).
    TlsChannel(int fd, Role role, const StoreKey &key);
    ~TlsChannel();
    TlsChannel(const TlsChannel &) = delete;
    TlsChannel &operator=(const TlsChannel &) = delete;

    enum class Step { Done, WantRead, WantWrite };
    /// Takes the handshake as far as the bytes at hand allow, without
    /// waiting: Done, or what the descriptor must be ready for before the
    /// next call. Throws SocketError when the peer is refused.
    Step handshakeStep();

    /// Like recv: bytes read, 0 when the peer closed, -1 with the errno
    /// value in `error` (EAGAIN when `timeout` passed with nothing read;
    /// zero timeout: wait for ever).
    long read(char *buffer, std::size_t size, std::chrono::milliseconds timeout, int &error) noexcept;
    /// Writes every byte; -1 with the errno value in `error` (EAGAIN: the
    /// peer took nothing within `timeout`, or `deadline` passed), else 0.
    int writeAll(std::string_view bytes, std::chrono::milliseconds timeout, int &error,
                 std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max()) noexcept;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

/// The first byte a peer sent, without consuming it and without waiting:
/// the byte (0 to 255), -1 when nothing has come yet, -2 when the peer
/// closed or the connection failed.
int peekFirstByte(int fd) noexcept;

/// Whether a byte opens a TLS handshake (a handshake record).
inline bool opensTls(int firstByte) noexcept
{
    return firstByte == 0x16;
}

} // namespace zel::net
