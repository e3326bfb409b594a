#include "common/net/server.h"

#include "common/log/log.h"
#include "common/net/socket.h"
#include "common/util/cp1252.h"
#include "common/util/zlib_codec.h"

#include <atomic>
#include <thread>

namespace zel::net {

/// The socket of one client and the lock that keeps its frames whole.
class ClientConnection {
public:
    explicit ClientConnection(Socket socket) : m_socket(std::move(socket)) {}

    void send(std::string_view header, std::string_view body)
    {
        std::lock_guard lock{m_writeMutex};
        m_socket.sendAll(header);
        m_socket.sendAll(body);
    }
    std::size_t receive(char *buffer, std::size_t size) { return m_socket.receive(buffer, size); }
    void disconnect() noexcept { m_socket.shutdownBoth(); }

private:
    Socket m_socket; // closed when the last holder lets go
    std::mutex m_writeMutex;
};

struct TServer::Worker {
    std::thread thread;
    std::atomic<bool> done{false};
};

struct TServer::Listener {
    Socket socket;
    std::thread thread;
    std::atomic<bool> stopping{false};
};

TServer::TServer() = default;

TServer::TServer(ServerLimits serverLimits) : m_serverLimits(serverLimits) {}

TServer::~TServer()
{
    Stop();
}

void TServer::SetOnExecute(TOnServerExecute handler)
{
    m_onExecute = std::move(handler);
}

void TServer::SetBindAddress(std::string address)
{
    m_bindAddress = std::move(address);
}

void TServer::SetPort(std::uint16_t port)
{
    m_port = port;
}

void TServer::SetLimits(FrameLimits limits)
{
    m_limits = limits;
}

void TServer::SetServerLimits(ServerLimits serverLimits)
{
    m_serverLimits = serverLimits;
}

void TServer::SetPeerFilter(PeerFilter filter)
{
    m_peerFilter = std::move(filter);
}

bool TServer::Active() const noexcept
{
    return m_listener != nullptr;
}

void TServer::Start()
{
    if (m_listener)
        return;
    auto listener = std::make_unique<Listener>();
    listener->socket = Socket::listenOn(m_bindAddress, m_port);
    m_port = listener->socket.localPort();
    m_listener = std::move(listener);
    m_listener->thread = std::thread([this] { acceptLoop(); });
}

void TServer::Stop()
{
    if (!m_listener)
        return;
    m_listener->stopping = true;
    m_listener->socket.shutdownBoth();
    if (m_listener->thread.joinable())
        m_listener->thread.join();
    // Disconnect from a copy: the connection threads remove themselves meanwhile.
    for (const PClientStruct &client : Clients())
        client->Connection->disconnect();
    std::vector<std::unique_ptr<Worker>> workers;
    {
        std::lock_guard lock{m_workersMutex};
        workers.swap(m_workers);
    }
    for (auto &worker : workers) {
        if (worker->thread.joinable())
            worker->thread.join();
    }
    m_listener.reset();
}

void TServer::reapFinishedWorkers()
{
    std::vector<std::unique_ptr<Worker>> finished;
    {
        std::lock_guard lock{m_workersMutex};
        for (auto it = m_workers.begin(); it != m_workers.end();) {
            if ((*it)->done) {
                finished.push_back(std::move(*it));
                it = m_workers.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto &worker : finished)
        worker->thread.join();
}

void TServer::acceptLoop()
{
    while (!m_listener->stopping) {
        std::string peer;
        Socket socket;
        try {
            socket = m_listener->socket.accept(peer);
        } catch (const std::exception &e) {
            WriteLogFmt("TServer: %s", e.what());
            break;
        }
        if (!socket.valid() || m_listener->stopping)
            break;
        reapFinishedWorkers();
        if (m_peerFilter && !m_peerFilter(peer)) {
            WriteLogFmt("TServer: conexão recusada de %s", peer);
            continue;
        }
        auto client = std::make_shared<TClientStruct>();
        client->IP = peer.substr(0, 255);
        client->LoginDateTime = TDateTime{Now()};
        client->Connection = std::make_shared<ClientConnection>(std::move(socket));
        {
            std::lock_guard lock{m_clientsMutex};
            m_clients.push_back(client);
        }
        auto worker = std::make_unique<Worker>();
        Worker *raw = worker.get();
        {
            std::lock_guard lock{m_workersMutex};
            m_workers.push_back(std::move(worker));
        }
        raw->thread = std::thread([this, client, raw] {
            serve(client);
            {
                std::lock_guard lock{m_clientsMutex};
                std::erase(m_clients, client);
            }
            raw->done = true;
        });
    }
}

void TServer::serve(const PClientStruct &client)
{
    FrameDecoder decoder{m_limits};
    std::vector<char> buffer(64 * 1024);
    try {
        while (true) {
            const std::size_t n = client->Connection->receive(buffer.data(), buffer.size());
            if (n == 0) {
                if (decoder.midFrame())
                    WriteLogFmt("TServer: %s fechou a conexão no meio de um frame", client->IP);
                break;
            }
            for (ReceivedFrame &frame : decoder.feed(std::string_view{buffer.data(), n})) {
                if (frame.kind == ReceivedFrame::Kind::DroppedLine) {
                    WriteLogFmt("TServer: linha sem \"pdv-command=\" de %s ignorada: %s", client->IP,
                                frame.command.substr(0, 200));
                    continue;
                }
                if (!frame.hasPayload && frame.sizeLine != "-1")
                    WriteLogFmt("TServer: tamanho \"%s\" de %s não é um número; frame sem payload",
                                frame.sizeLine.substr(0, 200), client->IP);
                std::string payload = frame.hasPayload ? Cp1252ToUtf8(frame.payload) : std::string{};
                if (m_onExecute)
                    m_onExecute(client, frame.command, payload);
                Write(client, frame.command, payload);
                if (frame.command == "quit")
                    return;
            }
        }
    } catch (const std::exception &e) {
        WriteLogFmt("TServer: conexão de %s encerrada: %s", client->IP, e.what());
    }
}

void TServer::Write(const PClientStruct &client, const std::string &command)
{
    Write(client, command, command);
}

void TServer::Write(const PClientStruct &client, const std::string &command, const std::string &content)
{
    const std::string body = ZlibCompress(Utf8ToCp1252(content), 9);
    client->Connection->send(encodeFrameHeader(command, body.size()), body);
}

void TServer::WriteForAll(const std::string &command, const std::optional<std::string> &content)
{
    for (const PClientStruct &client : Clients()) {
        try {
            Write(client, command, content ? *content : command);
        } catch (const std::exception &e) {
            WriteLogFmt("TServer: falha ao escrever para %s: %s", client->IP, e.what());
        }
    }
}

std::vector<PClientStruct> TServer::Clients() const
{
    std::lock_guard lock{m_clientsMutex};
    return m_clients;
}

} // namespace zel::net
