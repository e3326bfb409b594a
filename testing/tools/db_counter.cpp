// db-counter --home HOME DATABASE TIMES: adds 1 to the column N of the
// only row of the table C of DATABASE, TIMES times, each in a transaction
// of its own that does not wait for a row another transaction holds (a
// conflict is rolled back and tried again). Run by two processes at once
// on one database, the row ends at the sum of their TIMES, unless their
// engines do not agree on who holds the row.
//
// With --patient it stands for a program that stays open on the database (the
// checkout): it prints "n=<done>" after each addition, and a failed one
// (a full disk) is printed once and tried again, for up to five minutes.

#include "common/app/home.h"
#include "common/db/connection.h"
#include "common/db/database_error.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <cstdlib>
#include <string>

int main(int argc, char **argv)
{
    zel::takeHomeOption(argc, argv);
    const bool patient = argc > 1 && std::strcmp(argv[1], "--patient") == 0;
    if (patient) {
        --argc;
        ++argv;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: db-counter [--home HOME] [--patient] DATABASE TIMES\n");
        return 2;
    }
    const int times = std::atoi(argv[2]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    try {
        zel::db::ConnectionParams params;
        params.database = argv[1];
        params.lockTimeoutSeconds = 0;
        zel::db::Connection c = zel::db::Connection::open(params);
        int conflicts = 0;
        for (int done = 0; done < times;) {
            try {
                c.startTransaction();
                c.execute("UPDATE C SET N = N + 1");
                c.commit();
                ++done;
                if (patient) {
                    std::printf("n=%d\n", done);
                    std::fflush(stdout);
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            } catch (const zel::db::TransactionConflict &) {
                c.rollback();
                if (++conflicts > 100000)
                    throw;
            } catch (const zel::db::DatabaseError &e) {
                if (!patient || std::chrono::steady_clock::now() > deadline)
                    throw;
                std::string first = e.what();
                first = first.substr(0, first.find('\n'));
                static std::string last;
                if (first != last)
                    std::printf("falha: %s\n", first.c_str());
                last = first;
                std::fflush(stdout);
                try {
                    if (c.inTransaction())
                        c.rollback();
                } catch (const std::exception &) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        c.close();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "db-counter: %s\n", e.what());
        return 3;
    }
    return 0;
}
