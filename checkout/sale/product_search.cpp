/*
 * Runs the product word search on a detached thread and hands its rows to callbacks. Start counts
 * the search and launches Execute, which takes the search lock, opens or reuses the shared
 * attachment, has DoSearch query with the condition Filtro builds, and passes the rows over in one
 * synchronised call. Callbacks, limit and search text must be set before Start, because the thread
 * reads them without a lock. WaitAll waits for the count to reach zero and then closes the
 * attachment.
 */
#include "checkout/sale/product_search.h"

#include "common/log/log.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zel::checkout {

namespace {

// One search at a time queries and fills the screen; the attachment the
// searches share is used only under this lock.
std::mutex g_searchLock;
std::unique_ptr<db::Connection> g_searchConnection;

// Guards g_running alone, apart from g_searchLock, so that Start can count a new search without
// waiting for one that is querying.
std::mutex g_runningMutex;
std::condition_variable g_runningDone;
int g_running = 0;

void defaultSynchronize(const std::function<void()> &work)
{
    QCoreApplication *app = QCoreApplication::instance();
    // A blocking queued call from the main thread to itself would deadlock, so there the work runs
    // directly.
    if (!app || QThread::currentThread() == app->thread()) {
        work();
        return;
    }
    // Capturing `work` by reference holds because this call returns only after the lambda has run.
    QMetaObject::invokeMethod(app, [&work] { work(); }, Qt::BlockingQueuedConnection);
}

std::vector<std::string> splitWords(const std::string &text)
{
    // Two blanks in a row give an empty word, which every product contains.
    std::vector<std::string> words;
    // "cola  2l" gives "cola", "" and "2l"; a trailing blank also adds an empty word, so the
    // result has at least one entry.
    std::string::size_type start = 0;
    while (true) {
        const auto blank = text.find(' ', start);
        words.push_back(text.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
        if (blank == std::string::npos)
            break;
        start = blank + 1;
    }
    return words;
}

} // namespace

std::shared_ptr<TProductSearch> TProductSearch::Create(const db::Connection &source, std::string ASearchString)
{
    return Create(source.params(), std::move(ASearchString));
}

std::shared_ptr<TProductSearch> TProductSearch::Create(db::ConnectionParams params, std::string ASearchString)
{
    std::shared_ptr<TProductSearch> search(new TProductSearch());
    search->m_params = std::move(params);
    search->SearchString = std::move(ASearchString);
    return search;
}

void TProductSearch::Filtro(const std::string &search, entities::TProduto &p, expr::TValueExpression &filter)
{
    using expr::TValueExpression;
    // An empty search leaves `filter` untouched, without the Ativo condition or an order.
    if (search.empty())
        return;
    const std::vector<std::string> words = splitWords(search);
    auto wordCondition = [&p](const std::string &w) {
        return p.Codigo.Containing(w) || p.Descricao.Containing(w) || p.CodigoBarras.Containing(w) ||
               p.ReferenciaFab2.Containing(w);
    };
    expr::TBooleanExpression condition = wordCondition(words[0]);
    for (std::size_t i = 1; i < words.size(); ++i)
        condition = condition && wordCondition(words[i]);
    // Words are joined with AND, but each may match a different column: one in Descricao, another
    // in CodigoBarras.
    condition = condition && (p.Ativo == std::string("T"));
    std::vector<TValueExpression> order;
    for (const std::string &w : words) {
        const TValueExpression position = TValueExpression::Position(w, p.Descricao);
        // A word starting at position 3 of Descricao sorts by 3; one found only in a code column
        // has position 0 and becomes 999, so it sorts last. Earlier words weigh more, and
        // Descricao breaks ties.
        order.push_back(TValueExpression::IfThen(position > 0, position, 999));
    }
    order.push_back(TValueExpression(p.Descricao));
    filter = condition;
    filter.OrderBy(order);
}

void TProductSearch::DoSearch(db::Connection &connection)
{
    FPesProduto = std::make_unique<entities::TPesquisaProduto>(&connection);
    FPesProduto->SetLimit(QueryLimit);
    const std::string search = SearchString;
    FPesProduto->Table([&search](entities::TProduto &p, entities::TPromocaoItem &, expr::TValueExpression &filter) {
        Filtro(search, p, filter);
    });
}

void TProductSearch::Execute()
{
    if (Canceled())
        return;  // never started for the screen: no callback at all
    std::lock_guard lock(g_searchLock);
    try {
        if (!g_searchConnection || g_searchConnection->params().database != m_params.database) {
            // The old attachment goes first: if open throws, the pointer stays null and the next
            // search tries again.
            g_searchConnection.reset();
            g_searchConnection = std::make_unique<db::Connection>(db::Connection::open(m_params));
        }
        DoSearch(*g_searchConnection);
        // Runs on the search thread, as m_onAfter does, with g_searchLock still held; only the row
        // callback goes through `synchronize`.
        if (m_onBefore)
            m_onBefore();
        if (!Canceled()) {
            const TSynchronize &synchronize = m_synchronize ? m_synchronize : TSynchronize(defaultSynchronize);
            synchronize([this] {
                for (std::size_t i = 0; i < FPesProduto->Count(); ++i) {
                    // Checked for each row, so a cancel during the hand-over stops it after the
                    // current row.
                    if (Canceled() || !m_onRow)
                        break;
                    m_onRow((*FPesProduto)[i], *FPesProduto->Join0().Item(i));
                }
            });
            if (Canceled())
                FPesProduto.reset();
        }
    } catch (const std::exception &e) {
        WriteLog(std::string("Erro na pesquisa de produtos: ") + e.what());
        // A broken attachment is opened anew by the next search.
        try {
            // The exception may have come from a callback, so a trivial query decides whether the
            // attachment still works and can be kept.
            if (g_searchConnection)
                g_searchConnection->execute("SELECT 1 FROM RDB$DATABASE");
        } catch (const std::exception &) {
            g_searchConnection.reset();
        }
    }
    try {
        if (m_onAfter)
            m_onAfter(Canceled());
    } catch (const std::exception &e) {
        WriteLog(std::string("Erro na pesquisa de produtos: ") + e.what());
    }
    // Frees the rows while the lock still protects the connection they were read through.
    FPesProduto.reset();
}

void TProductSearch::Start()
{
    {
        std::lock_guard lock(g_runningMutex);
        // Counted before the thread exists, so a WaitAll called right after Start cannot miss it.
        ++g_running;
    }
    std::thread([self = shared_from_this()]() mutable {
        self->Execute();
        // Drops the thread's reference before the count falls, so a search it owned last is
        // destroyed before WaitAll returns.
        self.reset();
        std::lock_guard lock(g_runningMutex);
        --g_running;
        g_runningDone.notify_all();
    }).detach();
}

void TProductSearch::WaitAll()
{
    // A search may be waiting for the main thread to take its rows: the
    // main thread keeps serving its events while it waits.
    QCoreApplication *app = QCoreApplication::instance();
    const bool onMain = app && QThread::currentThread() == app->thread();
    while (true) {
        {
            std::unique_lock lock(g_runningMutex);
            // The short timeout lets the main thread alternate between checking the count and
            // serving queued row deliveries.
            if (g_runningDone.wait_for(lock, std::chrono::milliseconds(10), [] { return g_running == 0; }))
                break;
        }
        if (onMain)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    std::lock_guard lock(g_searchLock);
    g_searchConnection.reset();
}

} // namespace zel::checkout
