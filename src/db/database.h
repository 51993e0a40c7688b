#pragma once
// The shared database: where it is, how it is opened, and one connection per thread.
// Qt's connections may only be used by the thread that opened them, so every thread
// gets its own clone of the configured connection on first use.
// Errors: open() reports failure through its result; query helpers throw DbError.

#include "db/dialect.h"

#include <QSqlDatabase>
#include <QString>
#include <stdexcept>

namespace pelorin::db {

class DbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct DatabaseConfig {
    Backend backend = Backend::Sqlite;
    QString sqliteFile;       // absolute path of the SQLite file
    QString host;             // PostgreSQL only
    int port = 5432;          // PostgreSQL only
    QString databaseName;     // PostgreSQL only
    QString user;             // PostgreSQL only
    QString password;         // PostgreSQL only

    // PELORIN_DATABASE=postgresql://user:pass@host:port/db selects a server; otherwise
    // the SQLite file "dbtavrin.db" in the home directory.
    static DatabaseConfig fromEnvironment();
    // Describes the target for messages, without the password.
    QString describe() const;
};

class Database {
public:
    // Opens the calling thread's connection and checks that it really is a database.
    // `mustExist` refuses to create a missing SQLite file (modules never create the
    // database; only the admin tool does). Returns an error text, empty on success.
    static QString open(const DatabaseConfig& config, bool mustExist = true);

    // The connection of the calling thread, opened on first use from the configuration
    // given to open(). Throws DbError when it cannot be opened.
    static QSqlDatabase connection();

    static Backend backend();
    static const DatabaseConfig& config();

    // Closes the calling thread's connection (other threads close theirs when they end).
    static void closeThisThread();
};

} // namespace pelorin::db
