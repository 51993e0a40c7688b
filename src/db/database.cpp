#include "db/database.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <QMutex>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QThreadStorage>
#include <QUrl>
#include <QUrlQuery>
#include <QtGlobal>

#include <atomic>
#include <unordered_map>

#include "db/paths.h"
#include "db/query.h"

namespace pelorin::db {
namespace {

QMutex configMutex;
DatabaseConfig currentConfig;
bool configured = false;
bool createAllowed = false;
std::atomic<int> connectionSerial{0};

// Removes the thread's connection when the thread ends; holds only the name so that
// no QSqlDatabase copy outlives the removal, and the statements kept prepared on it.
struct ConnectionName {
    QString name;
    std::unordered_map<QString, QSqlQuery> statements;
    ~ConnectionName() {
        statements.clear(); // first: a query left would keep the connection in use
        if (!name.isEmpty() && QSqlDatabase::contains(name)) {
            QSqlDatabase::database(name, false).close();
            QSqlDatabase::removeDatabase(name);
        }
    }
};
QThreadStorage<ConnectionName*> threadConnection;
// Set when a statement of this thread found its connection gone.
thread_local bool lostConnection = false;
// Statement texts built with values in them would otherwise be kept without end.
constexpr std::size_t kKeptStatements = 64;

ConnectionName* thisThreadsConnection() {
    return threadConnection.hasLocalData() ? threadConnection.localData() : nullptr;
}

QString sqliteUri(const QString& file, bool mustExist) {
    QString uri = QUrl::fromLocalFile(file).toString();
    uri += mustExist ? QStringLiteral("?mode=rw") : QStringLiteral("?mode=rwc");
    return uri;
}

QString configure(QSqlDatabase& db, const DatabaseConfig& cfg, bool mustExist) {
    if (cfg.backend == Backend::Sqlite) {
        // A URI with mode=rw refuses to create a missing file instead of making an empty one.
        db.setDatabaseName(sqliteUri(cfg.sqliteFile, mustExist));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=15000"));
    } else {
        db.setHostName(cfg.host);
        db.setPort(cfg.port);
        db.setDatabaseName(cfg.databaseName);
        db.setUserName(cfg.user);
        db.setPassword(cfg.password);
        db.setConnectOptions(cfg.connectOptions);
    }
    if (!db.open()) return db.lastError().text();
    QSqlQuery probe(db);
    for (const QString& statement : dialect::connectionSetup(cfg.backend)) {
        if (!probe.exec(statement)) return probe.lastError().text();
    }
    return {};
}

QString openConnection(const QString& name, const DatabaseConfig& cfg, bool mustExist) {
    const QString driver =
        cfg.backend == Backend::Sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL");
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        return QStringLiteral("database driver %1 is not installed").arg(driver);
    }
    QString error;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(driver, name);
        error = configure(db, cfg, mustExist);
        if (!error.isEmpty()) db.close();
    }
    if (!error.isEmpty()) QSqlDatabase::removeDatabase(name);
    return error;
}

constexpr const char* kAcceptedForms =
    "accepted are postgresql://user:password@host:port/database[?option=value&...] "
    "and the path of an SQLite file";

// A libpq value as its connection strings want it: quoted, quote and backslash escaped.
QString libpqQuoted(const QString& value) {
    QString quoted = value;
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// The URL's query as the driver's connect options. Errors name the option, never its
// value (sslpassword and the like are secrets).
QString connectOptionsOf(const QUrl& url, QString& error) {
    static const QRegularExpression keyword(QStringLiteral("^[a-z_]+$"));
    QStringList options;
    bool timeoutGiven = false;
    for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        // The URL itself names the user, password and database; the query would contradict it.
        const bool urlPart = key == QLatin1String("user") || key == QLatin1String("password") ||
                             key == QLatin1String("dbname");
        // The driver joins its options with ";", so a value cannot hold one.
        if (!keyword.match(key).hasMatch() || urlPart || value.contains(QLatin1Char(';'))) {
            error = QStringLiteral("the database URL has an option that cannot be used: %1").arg(key.left(40));
            return {};
        }
        options << key + QLatin1Char('=') + libpqQuoted(value);
        timeoutGiven = timeoutGiven || key == QLatin1String("connect_timeout");
    }
    // An unreachable server must not hold a module for the system's TCP timeout.
    if (!timeoutGiven) options.prepend(QStringLiteral("connect_timeout=5"));
    return options.join(QLatin1Char(';'));
}

// What the value is not allowed to be taken for an SQLite path: a libpq keyword string
// ("host=... password=...") or a URL of another kind. Empty when it may be a path.
QString unusableValue(const QString& value) {
    static const QRegularExpression keywords(QStringLiteral("^\\s*[A-Za-z_]+\\s*="));
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    if (keywords.match(value).hasMatch()) {
        return QStringLiteral("PELORIN_DATABASE holds a key=value connection string, which is not taken; ") +
               QLatin1String(kAcceptedForms);
    }
    if (scheme.match(value).hasMatch()) {
        return QStringLiteral("PELORIN_DATABASE names a kind of database that is not supported; ") +
               QLatin1String(kAcceptedForms);
    }
    return {};
}

} // namespace

DatabaseConfig DatabaseConfig::fromEnvironment() {
    return fromValue(qEnvironmentVariable("PELORIN_DATABASE"));
}

DatabaseConfig DatabaseConfig::fromValue(const QString& url) {
    DatabaseConfig cfg;
    if (url.startsWith(QStringLiteral("postgresql://")) || url.startsWith(QStringLiteral("postgres://"))) {
        const QUrl u(url);
        cfg.backend = Backend::Postgres;
        if (!u.isValid()) {
            cfg.error = QStringLiteral("PELORIN_DATABASE is not a valid URL; ") + QLatin1String(kAcceptedForms);
            return cfg;
        }
        cfg.host = u.host().isEmpty() ? QStringLiteral("localhost") : u.host();
        cfg.port = u.port(5432);
        // Percent-encoded characters of a password or name are meant as themselves.
        cfg.databaseName = u.path(QUrl::FullyDecoded).mid(1);
        cfg.user = u.userName(QUrl::FullyDecoded);
        cfg.password = u.password(QUrl::FullyDecoded);
        cfg.connectOptions = connectOptionsOf(u, cfg.error);
        return cfg;
    }
    cfg.error = unusableValue(url);
    if (!cfg.error.isEmpty()) return cfg;
    // Any other value names an SQLite file directly.
    cfg.sqliteFile = url.isEmpty() ? homeDirectory() + QStringLiteral("/dbtavrin.db")
                                   : QFileInfo(url).absoluteFilePath();
    return cfg;
}

QString DatabaseConfig::describe() const {
    if (!error.isEmpty()) return QStringLiteral("(the database PELORIN_DATABASE names)");
    if (backend == Backend::Sqlite) return sqliteFile;
    return QStringLiteral("postgresql://%1@%2:%3/%4").arg(user, host).arg(port).arg(databaseName);
}

QString Database::open(const DatabaseConfig& config, bool mustExist) {
    if (!config.error.isEmpty()) return config.error;
    if (config.backend == Backend::Sqlite && mustExist) {
        const QFileInfo file(config.sqliteFile);
        if (!file.isFile()) return QStringLiteral("no database file at %1").arg(config.sqliteFile);
        // SQLite would take an empty file for a new database and write one into it.
        if (file.size() == 0) return QStringLiteral("the database file %1 is empty").arg(config.sqliteFile);
    }
    {
        QMutexLocker lock(&configMutex);
        currentConfig = config;
        configured = true;
        createAllowed = !mustExist;
    }
    if (threadConnection.hasLocalData()) {
        // Reopening (tests, the admin tool): drop this thread's old connection first.
        threadConnection.setLocalData(nullptr);
    }
    try {
        connection();
    } catch (const DbError& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

QSqlDatabase Database::connection() {
    if (lostConnection) {
        // A transaction cannot go on on another connection: it fails as a whole first.
        if (detail::depth() > 0) throw ConnectionLost("the database connection was lost");
        threadConnection.setLocalData(nullptr);
        lostConnection = false;
    }
    if (threadConnection.hasLocalData() && threadConnection.localData() != nullptr) {
        return QSqlDatabase::database(threadConnection.localData()->name, false);
    }
    DatabaseConfig cfg;
    bool mustExist = true;
    {
        QMutexLocker lock(&configMutex);
        if (!configured) throw DbError("the database is not configured");
        cfg = currentConfig;
        mustExist = !createAllowed;
    }
    const QString name = QStringLiteral("pelorin-%1").arg(connectionSerial.fetch_add(1));
    const QString error = openConnection(name, cfg, mustExist);
    if (!error.isEmpty()) {
        // A file that cannot be opened stays a plain error; a server that does not answer may
        // come back.
        if (cfg.backend == Backend::Postgres) throw ConnectionLost(error.toStdString());
        throw DbError(error.toStdString());
    }
    threadConnection.setLocalData(new ConnectionName{name, {}});
    return QSqlDatabase::database(name, false);
}

Backend Database::backend() {
    QMutexLocker lock(&configMutex);
    return currentConfig.backend;
}

const DatabaseConfig& Database::config() {
    QMutexLocker lock(&configMutex);
    return currentConfig;
}

std::optional<QSqlQuery> Database::takeKeptStatement(const QString& sql) {
    ConnectionName* current = thisThreadsConnection();
    // A lost connection is replaced on the next use, and its statements with it.
    if (current == nullptr || lostConnection) return std::nullopt;
    const auto kept = current->statements.find(sql);
    if (kept == current->statements.end()) return std::nullopt;
    std::optional<QSqlQuery> statement(std::move(kept->second));
    current->statements.erase(kept);
    return statement;
}

void Database::keepStatement(const QString& sql, QSqlQuery&& statement) {
    ConnectionName* current = thisThreadsConnection();
    if (current == nullptr) return;
    if (current->statements.size() >= kKeptStatements) current->statements.clear();
    current->statements.emplace(sql, std::move(statement));
}

void Database::closeThisThread() {
    threadConnection.setLocalData(nullptr);
    lostConnection = false;
}

namespace {

// Every error the server reports carries its SQLSTATE; one without it comes from the client
// side, which is what a broken connection looks like. Class 08 and the 57P0x codes
// (shutdown, crash, cannot connect now) say so in words.
bool looksLikeLostConnection(const QSqlError& error) {
    const QString state = error.nativeErrorCode();
    return state.isEmpty() || state.startsWith(QLatin1String("08")) || state.startsWith(QLatin1String("57P0"));
}

} // namespace

void Database::checkConnection(const QSqlError& error) {
    if (backend() != Backend::Postgres) return; // a file does not go away under a statement
    if (!looksLikeLostConnection(error)) return;
    // Errors of the driver itself have no SQLSTATE either: the connection is gone only when
    // it cannot even answer this. (In a failed transaction the server answers with an error
    // of its own, which proves it is there.)
    if (threadConnection.hasLocalData() && threadConnection.localData() != nullptr) {
        const QSqlDatabase db = QSqlDatabase::database(threadConnection.localData()->name, false);
        if (db.isOpen()) {
            QSqlQuery probe(db);
            if (probe.exec(QStringLiteral("SELECT 1")) || !looksLikeLostConnection(probe.lastError())) return;
        }
    }
    lostConnection = true;
    throw ConnectionLost(error.text().toStdString());
}

bool Database::connectionLost() {
    return lostConnection;
}

namespace {

// Whether the database can be written again. A file answers "SELECT 1" even while another
// process holds its write lock, so there the probe takes the lock (waiting its busy timeout)
// and lets it go at once.
bool reachable() {
    QSqlQuery probe(Database::connection());
    if (Database::backend() == Backend::Sqlite) {
        if (!probe.exec(dialect::beginWriteTransaction(Backend::Sqlite))) return false;
        probe.exec(QStringLiteral("ROLLBACK"));
        return true;
    }
    if (probe.exec(QStringLiteral("SELECT 1"))) return true;
    Database::checkConnection(probe.lastError());
    return true; // the server answers, even if not to this
}

} // namespace

bool Database::waitUntilReachable(int seconds, const std::function<bool()>& giveUp) {
    constexpr int kPauseMs = 2000;
    QElapsedTimer waited;
    waited.start();
    while (true) {
        try {
            if (reachable()) return true;
        } catch (const DbError&) {
            lostConnection = true;
        }
        if (waited.elapsed() >= seconds * 1000LL) return false;
        for (int slept = 0; slept < kPauseMs; slept += 100) {
            if (giveUp && giveUp()) return false;
            QThread::msleep(100);
        }
    }
}

int Database::retrySeconds() {
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("PELORIN_DB_RETRY_SECONDS", &ok);
    return ok && seconds >= 0 ? seconds : 30;
}

} // namespace pelorin::db
