// pelorin-admin: plays the main application's part from a shell. It creates the shared
// schema and adds or shows rows, so that modules can be run and tested without it.

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

#include "admin.h"
#include "db/database.h"

using namespace pelorin::db;
using namespace pelorin::admin;

namespace {

QString usage() {
    QStringList shared, own;
    for (const Table& t : sharedTables()) shared << QLatin1String(t.name);
    for (const Table& t : ownTables()) own << QLatin1String(t.name);
    return QStringLiteral(
               "usage: pelorin-admin COMMAND [ARGS]\n"
               "  init                           create every table and index (adds missing own tables)\n"
               "  port COM [column=value ...]    add or change the cs row of a port\n"
               "  queue column=value ...         queue one message (tujuan, isipesan, pidcom needed);\n"
               "                                 prints its idx\n"
               "  unqueue IDX                    remove a queued message (qsms)\n"
               "  requeue IDX                    queue a failedsent message again, its failures forgotten\n"
               "  insert TABLE column=value ...  add one row to any table (qsms_count keeps itself)\n"
               "  show TABLE                     print a table's rows, tab-separated\n"
               "  status [--json]                one line per port: state (a RUN port whose module does not\n"
               "                                 beat is not running), queue, sent today, limits, last\n"
               "                                 received, modem health; exit status 1 when a port needs\n"
               "                                 attention\n"
               "  --help, --version\n"
               "Tables: %1; the modules' own: %2.\n"
               "The database is $PELORIN_DATABASE (postgresql://user:password@host:port/db[?option=value...]\n"
               "or an SQLite file), else dbtavrin.db in $PELORIN_HOME.\n"
               "Dates are yyyy-mm-dd or \"today\". Texts are stored exactly as given, in any script;\n"
               "arguments must be UTF-8.\n")
        .arg(shared.join(QStringLiteral(", ")), own.join(QStringLiteral(", ")));
}

Action prepareShow(const QStringList& rest) {
    if (rest.size() != 1) throw UsageError{QStringLiteral("show needs exactly one table")};
    const Table& table = tableNamed(rest.first());
    return [&table] { return showTable(table); };
}

Action prepareStatus(const QStringList& rest) {
    const bool json = rest == QStringList{QStringLiteral("--json")};
    if (!rest.isEmpty() && !json) throw UsageError{QStringLiteral("status takes only --json")};
    return [json] { return showStatus(json); };
}

// Every argument is checked before the database is opened, so a wrong call gets its usage
// whatever state the database is in, and nothing is written by half a command.
Action prepare(const QString& command, const QStringList& rest, Backend backend) {
    if (command == QLatin1String("init")) {
        if (!rest.isEmpty()) throw UsageError{QStringLiteral("init takes no arguments")};
        return initSchema;
    }
    if (command == QLatin1String("port")) return preparePort(rest, backend);
    if (command == QLatin1String("queue")) return prepareQueue(rest, backend);
    if (command == QLatin1String("unqueue")) return prepareUnqueue(rest);
    if (command == QLatin1String("requeue")) return prepareRequeue(rest);
    if (command == QLatin1String("insert")) return prepareInsert(rest, backend);
    if (command == QLatin1String("show")) return prepareShow(rest);
    if (command == QLatin1String("status")) return prepareStatus(rest);
    throw UsageError{command.isEmpty() ? QStringLiteral("no command") : QStringLiteral("unknown command: ") + command};
}

int run(const QStringList& args) {
    const QString command = args.value(0);
    if (command == QLatin1String("--help") || command == QLatin1String("-h") || command == QLatin1String("help")) {
        out() << usage();
        return 0;
    }
    if (command == QLatin1String("--version") || command == QLatin1String("-V")) {
        out() << "pelorin-admin " << PELORIN_VERSION << "\n";
        return 0;
    }
    const DatabaseConfig config = DatabaseConfig::fromEnvironment();
    const Action action = prepare(command, args.mid(1), config.backend);
    const bool init = command == QLatin1String("init");
    if (init && config.error.isEmpty() && config.backend == Backend::Sqlite) {
        if (const QString error = createPrivateFile(config.sqliteFile); !error.isEmpty()) {
            err() << "cannot create database " << config.sqliteFile << ": " << error << "\n";
            return 1;
        }
    }
    const QString error = Database::open(config, /*mustExist=*/!init);
    if (!error.isEmpty()) {
        // describe() never shows a password; an unusable value is not repeated at all.
        err() << "cannot open database " << config.describe() << ": " << error;
        if (config.backend == Backend::Sqlite && config.error.isEmpty() && !QFileInfo::exists(config.sqliteFile)) {
            err() << " (`pelorin-admin init` creates it)";
        }
        err() << "\n";
        return 1;
    }
    return action();
}

// The arguments as UTF-8 text, whatever the locale. A byte that is not UTF-8 is refused: stored,
// it would silently become a replacement character.
QStringList textArguments(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i) {
        const QByteArray bytes(argv[i]);
        const QString arg = QString::fromUtf8(bytes);
        // Invalid bytes decode to replacement characters, which do not encode back to them.
        if (arg.toUtf8() != bytes) {
            throw UsageError{QStringLiteral("argument %1 is not UTF-8 text: %2").arg(i).arg(arg)};
        }
        args << arg;
    }
    return args;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int status = 0;
    try {
        status = run(textArguments(argc, argv));
    } catch (const UsageError& e) {
        err() << "pelorin-admin: " << e.message << "\n" << usage();
        status = 2;
    } catch (const DbError& e) {
        err() << "pelorin-admin: database error: " << e.what() << "\n";
        status = 1;
    }
    out().flush();
    err().flush();
    Database::closeThisThread();
    return status;
}
