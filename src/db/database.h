#pragma once
// The shared database: where it is, how it is opened, and one connection per thread.
// Qt's connections may only be used by the thread that opened them, so every thread
// gets its own clone of the configured connection on first use.
// Errors: open() reports failure through its result; query helpers throw DbError.

#include "db/dialect.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>

namespace pelorin::db {

class DbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The connection to the server is gone (a restart, a network fault), as opposed to a
// statement the engine refused. The next use outside a transaction opens a new one.
class ConnectionLost : public DbError {
public:
    using DbError::DbError;
};

// Another process has held the SQLite file's write lock for longer than the busy timeout.
// Nothing of the refused statement was kept, and, like a lost connection, the lock goes away
// by itself: every place that waits for a lost connection waits for the lock the same way.
class Busy : public ConnectionLost {
public:
    using ConnectionLost::ConnectionLost;
};

// The engine gave up a transaction because of another one (a deadlock, a serialization
// failure). Nothing of it was kept; done again, it normally succeeds.
class Conflict : public DbError {
public:
    using DbError::DbError;
};

struct DatabaseConfig {
    Backend backend = Backend::Sqlite;
    QString sqliteFile;       // absolute path of the SQLite file
    QString host;             // PostgreSQL only
    int port = 5432;          // PostgreSQL only
    QString databaseName;     // PostgreSQL only
    QString user;             // PostgreSQL only
    QString password;         // PostgreSQL only
    // PostgreSQL only: the URL's query options (sslmode, sslrootcert, connect_timeout,
    // application_name, ...), in the driver's "key=value;key=value" form.
    QString connectOptions;
    // Set when the value cannot be used; open() then refuses with this text, which never
    // repeats the value (it may hold a password).
    QString error;

    // PELORIN_DATABASE=postgresql://user:pass@host:port/db[?option=value&...] selects a
    // server; otherwise the SQLite file "dbtavrin.db" in the home directory.
    static DatabaseConfig fromEnvironment();
    // The same for a value given directly (a URL or an SQLite file name).
    static DatabaseConfig fromValue(const QString& value);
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

    // Statements the query helpers keep prepared on the calling thread's connection, by their
    // SQL text: preparing costs more than running most statements. Taken out while in use and
    // put back after; they go with the connection.
    static std::optional<QSqlQuery> takeKeptStatement(const QString& sql);
    static void keepStatement(const QString& sql, QSqlQuery&& statement);

    // Closes the calling thread's connection (other threads close theirs when they end).
    static void closeThisThread();

    // Judges a failed statement of the calling thread: when it means the connection is gone,
    // the connection is marked for reopening and ConnectionLost is thrown; otherwise returns.
    static void checkConnection(const class QSqlError& error);
    // Whether the calling thread's connection was found gone and not yet reopened.
    static bool connectionLost();

    // Waits until the database answers again (and, for an SQLite file, until its write lock can
    // be taken): tries every few seconds for at most `seconds`, ending early when `giveUp` says so.
    static bool waitUntilReachable(int seconds, const std::function<bool()>& giveUp = {});
    // How long a running module waits for a lost or locked database: PELORIN_DB_RETRY_SECONDS,
    // default 30.
    static int retrySeconds();
};

} // namespace pelorin::db
