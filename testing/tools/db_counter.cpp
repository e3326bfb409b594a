// db-counter --home HOME DATABASE TIMES: adds 1 to the column N of the
// only row of the table C of DATABASE, TIMES times, each in a transaction
// of its own that does not wait for a row another transaction holds (a
// conflict is rolled back and tried again). Run by two processes at once
// on one database, the row ends at the sum of their TIMES, unless their
// engines do not agree on who holds the row.

#include "common/app/home.h"
#include "common/db/connection.h"
#include "common/db/database_error.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv)
{
    zel::takeHomeOption(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: db-counter [--home HOME] DATABASE TIMES\n");
        return 2;
    }
    const int times = std::atoi(argv[2]);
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
            } catch (const zel::db::TransactionConflict &) {
                c.rollback();
                if (++conflicts > 100000)
                    throw;
            }
        }
        c.close();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "db-counter: %s\n", e.what());
        return 3;
    }
    return 0;
}
