#pragma once

#include "common/app/presence.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLocalServer;

// One agent per user: the lock file "ZEL_Lumaro_fmx" in the runtime folder
// says who is first; the first listens on the local socket
// "FMTfrmConfigPDV" there (which also tells the checkout that the agent
// runs), and a second start sends "show" to it and ends.
namespace zel::lumaro {

inline constexpr const char *kLockName = "ZEL_Lumaro_fmx";

class TInstanciaUnica : public QObject {
    Q_OBJECT

public:
    /// The first instance (listening), or none when another one holds the
    /// lock; that one has then been sent "show". Throws when the runtime
    /// folder or the socket cannot be made.
    static std::unique_ptr<TInstanciaUnica> Adquire();
    ~TInstanciaUnica() override;

    /// Answers a one-shot action a script asked for ("carga-completa",
    /// "enviar-vendas"): called on the main thread with the action's word
    /// and a reply to call once (from any thread) with the outcome: applied
    /// ("ok", with what was done when there is a text), else the reason
    /// ("erro <reason>"). Without one, such requests are answered "erro".
    using Executor =
        std::function<void(const std::string &acao, std::function<void(bool ok, const std::string &texto)> reply)>;
    void SetExecutor(Executor executor) { m_executor = std::move(executor); }

signals:
    /// Another start asked this one to show itself.
    void Mostrar();

private:
    explicit TInstanciaUnica(presence::InstanceLock lock);
    presence::InstanceLock m_lock;
    std::unique_ptr<QLocalServer> m_server;
    Executor m_executor;
};

/// Sends "show" to the running agent; false when none answers.
bool PedeParaMostrar();

} // namespace zel::lumaro
