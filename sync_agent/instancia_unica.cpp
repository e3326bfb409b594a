/*
 * Lets one agent run at a time and gives later starts and scripts a way to talk to it. Adquire
 * tries the lock first: the holder builds the object and listens on the local socket, while a
 * loser sends "show" and gets null. Each connection is read line by line; "show" becomes the
 * Mostrar signal, and an action word goes to the executor with a reply that writes one line back.
 */
#include "sync_agent/instancia_unica.h"

#include "common/log/log.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <stdexcept>

namespace zel::lumaro {

namespace {

QString caminhoSocket()
{
    return QString::fromStdString((presence::RuntimeFolder() / presence::kAgentWindow).string());
}

} // namespace

bool PedeParaMostrar()
{
    QLocalSocket socket;
    socket.connectToServer(caminhoSocket());
    // Blocks up to two seconds, so it needs no running event loop.
    if (!socket.waitForConnected(2000))
        return false;
    socket.write("show\n");
    // write() only buffers; without this wait the socket could be destroyed before the line
    // leaves.
    socket.waitForBytesWritten(2000);
    socket.disconnectFromServer();
    return true;
}

std::unique_ptr<TInstanciaUnica> TInstanciaUnica::Adquire()
{
    std::optional<presence::InstanceLock> lock = presence::InstanceLock::Acquire(kLockName);
    if (!lock) {
        if (!PedeParaMostrar())
            WriteLog("Outra instância do Lumaro detém a trava, mas não respondeu ao pedido para se mostrar.");
        return nullptr;
    }
    return std::unique_ptr<TInstanciaUnica>(new TInstanciaUnica(std::move(*lock)));
}

TInstanciaUnica::TInstanciaUnica(presence::InstanceLock lock) : m_lock(std::move(lock))
{
    const QString caminho = caminhoSocket();
    // Holding the lock, any socket file there is a killed instance's.
    QLocalServer::removeServer(caminho);
    m_server = std::make_unique<QLocalServer>();
    // Access is limited to the same user; the option has to be set before listen() to take effect.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(caminho))
        throw std::runtime_error("Não foi possível abrir " + caminho.toStdString() + ": " +
                                 m_server->errorString().toStdString());
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *peer = m_server->nextPendingConnection()) {
            // Otherwise closed peers would pile up as children of the server until it is
            // destroyed.
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                // "show" and the one-shot actions are understood; anything
                // else (a presence probe) is ignored.
                while (peer->canReadLine()) {
                    const QByteArray linha = peer->readLine(64).trimmed();
                    if (linha == "show") {
                        WriteLog("Outra execução do Lumaro pediu para mostrar a janela.");
                        emit Mostrar();
                    } else if (linha == "carga-completa" || linha == "enviar-vendas") {
                        WriteLog("Outra execução do Lumaro pediu: " + linha.toStdString());
                        QPointer<QLocalSocket> destino(peer);
                        auto reply = [destino](bool ok, const std::string &motivo) {
                            // The reply is one line, so breaks in the text become spaces: false
                            // with "a\nb" is sent as "erro a b".
                            std::string texto = ok ? (motivo.empty() ? "ok" : "ok " + motivo) : "erro " + motivo;
                            for (char &c : texto)
                                if (c == '\r' || c == '\n')
                                    c = ' ';
                            // The reply may come from another thread, but the socket belongs to
                            // the main one. Queued there, the check of destino and the write
                            // cannot overlap with the peer's deletion.
                            QMetaObject::invokeMethod(
                                QCoreApplication::instance(),
                                [destino, texto] {
                                    if (destino) {
                                        destino->write((texto + "\n").c_str());
                                        destino->flush();
                                    }
                                },
                                Qt::QueuedConnection);
                        };
                        if (m_executor)
                            m_executor(linha.toStdString(), std::move(reply));
                        else
                            reply(false, "este agente não executa ações pedidas");
                    }
                }
                // What is left here has no line end yet: up to 64 bytes wait for the rest, 65 drop
                // the connection.
                if (peer->bytesAvailable() > 64)
                    peer->abort();
            });
        }
    });
}

TInstanciaUnica::~TInstanciaUnica()
{
    // m_lock is declared before m_server and so destroyed after it: the socket closes while the
    // lock is still held.
    if (m_server)
        m_server->close();
}

} // namespace zel::lumaro
