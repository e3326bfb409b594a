#pragma once

#include "common/db/connection.h"
#include "common/entities/produto.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

// The word search of the sale screen's item entry: one short-lived thread
// per search, querying on an attachment of its own (never the screen's),
// so that typing never waits for the database. A process-wide lock lets one
// search at a time query and fill the screen; the searches share one
// attachment, which that lock serialises. The rows reach the screen in one
// call on the main thread.
namespace zel::checkout {

class TProductSearch : public std::enable_shared_from_this<TProductSearch> {
public:
    /// One row: the product and its promotion item (without values when it
    /// has none). Both belong to the search: read them during the call only.
    using TOnUpdateListView = std::function<void(const entities::TProduto &, const entities::TPromocaoItem &)>;
    using TOnUpdate = std::function<void()>;
    using TOnAfterUpdate = std::function<void(bool Canceled)>;
    /// Runs work on the main thread and waits for it to finish.
    using TSynchronize = std::function<void(const std::function<void()> &work)>;

    /// A search for the words of `ASearchString` on the database of
    /// `source` (only its parameters are read). Not started.
    static std::shared_ptr<TProductSearch> Create(const db::Connection &source, std::string ASearchString);
    static std::shared_ptr<TProductSearch> Create(db::ConnectionParams params, std::string ASearchString);

    void OnUpdateListView(TOnUpdateListView f) { m_onRow = std::move(f); }
    void OnBeforeUpdate(TOnUpdate f) { m_onBefore = std::move(f); }
    void OnAfterUpdate(TOnAfterUpdate f) { m_onAfter = std::move(f); }
    /// How the rows reach the main thread; by default a blocking queued call
    /// to the application object (or a direct call without one, or from it).
    void SetSynchronize(TSynchronize f) { m_synchronize = std::move(f); }

    int QueryLimit = 100;
    std::string SearchString;

    /// Starts the thread; the search keeps itself alive until it ends.
    void Start();
    /// Safe from any thread at any time; the search never waits on it.
    void Cancel() { m_canceled->store(true); }
    bool Canceled() const { return m_canceled->load(); }
    /// The cancel state, shared with the screen that outlives the search.
    std::shared_ptr<std::atomic<bool>> CancelState() const { return m_canceled; }

    /// The thread's body (Start runs it on the search thread).
    void Execute();

    /// Waits until no search thread runs (tests and program exit), then
    /// closes the searches' shared attachment.
    static void WaitAll();

    /// The filter and order of the words, as the product list sends them.
    static void Filtro(const std::string &search, entities::TProduto &p, expr::TValueExpression &filter);

private:
    TProductSearch() = default;
    void DoSearch(db::Connection &connection);

    db::ConnectionParams m_params;
    std::unique_ptr<entities::TPesquisaProduto> FPesProduto;
    std::shared_ptr<std::atomic<bool>> m_canceled = std::make_shared<std::atomic<bool>>(false);
    TOnUpdateListView m_onRow;
    TOnUpdate m_onBefore;
    TOnAfterUpdate m_onAfter;
    TSynchronize m_synchronize;
};

} // namespace zel::checkout
