#pragma once

#include "common/db/connection.h"
#include "testing/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace zel::testing {

/// The checkout database's tables that grow with every sale it keeps.
inline const std::set<std::string> &CheckoutGrowingTables()
{
    static const std::set<std::string> tabelas = {"MOVIMENTO", "MOVIMENTOITEM", "LANCAMENTO", "NFE", "SESSAOCAIXA",
                                                  "SESSAOCAIXAFECHAMENTO"};
    return tabelas;
}

/// The checkout database's indexes led by a sale's status. Nearly every
/// sale kept holds one status, finished ('F'): a match on the status alone
/// reads every sale of it into a bitmap before the first row is taken, so
/// its cost grows with the sales kept however few rows the statement wants
/// (a FIRST 1 walking the id index included).
inline const std::set<std::string> &CheckoutStatusIndexes()
{
    static const std::set<std::string> indices = {"MOVIMENTO_IDX1", "MOVIMENTO_IDX5"};
    return indices;
}

/// Whether `sql` matches a sale's status only to a value that a sale in
/// progress holds (open, sent, handed off, awaiting the authority): a
/// checkout keeps a handful of those whatever its history.
inline bool NamesOnlyStatusesInProgress(const std::string &sql)
{
    static const std::set<char> emCurso = {'I', 'E', 'P', 'A'};
    // Each value in "STATUS = 'X'" and "STATUS IN ('X', 'Y')"; a parameter
    // may be any status.
    const auto soEmCurso = [&](std::size_t de, std::size_t ate) {
        bool algum = false;
        for (std::size_t q = sql.find('\'', de); q != std::string::npos && q < ate; q = sql.find('\'', q + 3)) {
            if (q + 2 >= sql.size() || sql[q + 2] != '\'' || !emCurso.count(sql[q + 1]))
                return false;
            algum = true;
        }
        return algum;
    };
    bool algum = false;
    for (std::size_t at = sql.find("STATUS = '"); at != std::string::npos; at = sql.find("STATUS = '", at + 1)) {
        if (!soEmCurso(at + 9, at + 12))
            return false;
        algum = true;
    }
    for (std::size_t at = sql.find("STATUS IN ("); at != std::string::npos; at = sql.find("STATUS IN (", at + 1)) {
        const std::size_t fim = sql.find(')', at);
        if (fim == std::string::npos || sql.find('?', at) < fim || !soEmCurso(at + 11, fim))
            return false;
        algum = true;
    }
    return algum && sql.find("STATUS = ?") == std::string::npos;
}

/// Firebird's plan of one statement a program prepared.
struct PreparedPlan {
    std::string sql;
    std::string plan; // the detailed plan, one access per line
};

/// While it lives, every statement prepared in this process and in the
/// programs it starts is recorded with its plan (the test build's
/// ZEL_PLAN_LOG, common/db/connection.h).
class PlanLog {
public:
    PlanLog() : m_file(m_dir / "planos.txt")
    {
        ::setenv("ZEL_PLAN_LOG", m_file.c_str(), 1);
    }
    ~PlanLog() { ::unsetenv("ZEL_PLAN_LOG"); }
    PlanLog(const PlanLog &) = delete;
    PlanLog &operator=(const PlanLog &) = delete;

    const std::filesystem::path &file() const { return m_file; }

    std::vector<PreparedPlan> Plans() const
    {
        std::vector<PreparedPlan> plans;
        if (!std::filesystem::exists(m_file))
            return plans;
        std::istringstream in(readFile(m_file));
        std::string line;
        enum { Fora, Texto, Plano } onde = Fora;
        PreparedPlan atual;
        while (std::getline(in, line)) {
            if (line == "-- statement") {
                atual = {};
                onde = Texto;
            } else if (line == "-- plan") {
                onde = Plano;
            } else if (line == "-- end") {
                plans.push_back(atual);
                onde = Fora;
            } else if (onde == Texto) {
                atual.sql += (atual.sql.empty() ? "" : "\n") + line;
            } else if (onde == Plano) {
                atual.plan += line + "\n";
            }
        }
        return plans;
    }

    /// The statements that read one of `growing` whole: its rows in full
    /// ("Table ... Full Scan"), or a full walk of one of its indexes, which
    /// is what a sort or an order by a growing table without a bounding
    /// index comes to. Each as "statement\nplan".
    ///
    /// `wide` names indexes whose first column does not narrow the rows (the
    /// company of a back office that holds one): a range of one of them that
    /// matches that column alone ("partial match: 1/...") reads the table
    /// whole too.
    std::vector<std::string> FullReads(const std::set<std::string> &growing,
                                       const std::set<std::string> &wide = {}) const
    {
        std::vector<std::string> found;
        std::set<std::string> seen;
        for (const PreparedPlan &p : Plans()) {
            if (ReadsWhole(p.plan, growing, wide) && seen.insert(p.sql).second)
                found.push_back(p.sql + "\n" + p.plan);
        }
        return found;
    }

    /// FullReads of the checkout database, its status indexes counted as
    /// wide (CheckoutStatusIndexes) except in a statement that matches the
    /// status only to the values of sales in progress.
    std::vector<std::string> CheckoutFullReads() const
    {
        std::vector<std::string> found;
        std::set<std::string> seen;
        for (const PreparedPlan &p : Plans()) {
            const bool whole = ReadsWhole(p.plan, CheckoutGrowingTables()) ||
                               (ReadsWhole(p.plan, CheckoutGrowingTables(), CheckoutStatusIndexes()) &&
                                !NamesOnlyStatusesInProgress(p.sql));
            if (whole && seen.insert(p.sql).second)
                found.push_back(p.sql + "\n" + p.plan);
        }
        return found;
    }

    /// Whether a statement whose text contains `fragment` was prepared.
    bool Saw(const std::string &fragment) const
    {
        for (const PreparedPlan &p : Plans())
            if (p.sql.find(fragment) != std::string::npos)
                return true;
        return false;
    }

    static bool ReadsWhole(const std::string &plan, const std::set<std::string> &growing,
                           const std::set<std::string> &wide = {})
    {
        std::istringstream in(plan);
        std::string line;
        // The table each index line belongs to: the nearest table line above
        // it with less indentation.
        std::vector<std::pair<std::size_t, std::string>> tabelas;
        while (std::getline(in, line)) {
            const std::size_t recuo = line.find_first_not_of(" ->");
            if (recuo == std::string::npos)
                continue;
            while (!tabelas.empty() && tabelas.back().first >= recuo)
                tabelas.pop_back();
            const std::size_t t = line.find("Table \"");
            if (t != std::string::npos) {
                const std::size_t fim = line.find('"', t + 7);
                const std::string tabela = line.substr(t + 7, fim - t - 7);
                if (growing.count(tabela) && line.find("Full Scan") != std::string::npos)
                    return true;
                tabelas.emplace_back(recuo, tabela);
                continue;
            }
            const std::size_t i = line.find("Index \"");
            if (i == std::string::npos || tabelas.empty() || !growing.count(tabelas.back().second))
                continue;
            if (line.find("Full Scan") != std::string::npos)
                return true;
            const std::size_t fim = line.find('"', i + 7);
            if (wide.count(line.substr(i + 7, fim - i - 7)) && line.find("(partial match: 1/") != std::string::npos)
                return true;
        }
        return false;
    }

private:
    TempDir m_dir{"zel-planos"};
    std::filesystem::path m_file;
};

} // namespace zel::testing
