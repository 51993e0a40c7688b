// pelorin-admin as the shell stand-in for the main application.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <sys/stat.h>

#include "db/database.h"
#include "db/query.h"
#include "test_support.h"

using pelorin::test::ProcessResult;
using pelorin::test::TempHome;

namespace {

ProcessResult runAdmin(const TempHome& home, const QStringList& args) {
    return pelorin::test::runProgram(pelorin::test::adminProgram(), args, home.environment());
}

TEST(AdminTool, InitCreatesOnceAndThenChangesNothing) {
    TempHome home;
    const auto first = runAdmin(home, {QStringLiteral("init")});
    EXPECT_EQ(first.exitCode, 0) << first.err.toStdString();
    EXPECT_TRUE(first.out.contains(QStringLiteral("initialised")));
    home.admin({QStringLiteral("queue"), QStringLiteral("tujuan=0812"), QStringLiteral("isipesan=x"),
                QStringLiteral("pidcom=5")});
    const auto second = runAdmin(home, {QStringLiteral("init")});
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_TRUE(second.out.contains(QStringLiteral("nothing changed"))) << second.out.toStdString();
    const auto rows = home.admin({QStringLiteral("show"), QStringLiteral("qsms")});
    EXPECT_EQ(rows.out.count(QLatin1Char('\n')), 2) << "header and the one queued row survive";
}

TEST(AdminTool, PortAddsThenChangesTheRow) {
    TempHome home;
    home.admin({QStringLiteral("init")});
    home.admin({QStringLiteral("port"), QStringLiteral("5"), QStringLiteral("nomor=0812"), QStringLiteral("stat=RUN")});
    home.admin({QStringLiteral("port"), QStringLiteral("5"), QStringLiteral("stat=ERR"),
                QStringLiteral("errinfo=Modem ERROR COM5"), QStringLiteral("tglsekarang=2026-01-31")});
    const QString shown = home.admin({QStringLiteral("show"), QStringLiteral("cs")}).out;
    const QStringList lines = shown.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << shown.toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("5\t0812\tERR\t\tModem ERROR COM5\t"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral("2026-01-31")));
}

TEST(AdminTool, StatusGivesOneLinePerPort) {
    TempHome home;
    home.admin({QStringLiteral("init")});
    const auto admin = [&](const QStringList& args) { home.admin(args); };
    admin({QStringLiteral("port"), QStringLiteral("5"), QStringLiteral("nomor=0811"), QStringLiteral("stat=RUN"),
           QStringLiteral("useharian=1"), QStringLiteral("limitharian=100"), QStringLiteral("hariandown=40"),
           QStringLiteral("tglsekarang=today"), QStringLiteral("usecountdown=1"), QStringLiteral("countdown=7")});
    // A daily count of another day no longer holds: today starts from the full limit.
    admin({QStringLiteral("port"), QStringLiteral("6"), QStringLiteral("nomor=0822"), QStringLiteral("stat=ERR"),
           QStringLiteral("errinfo=Modem ERROR COM6"), QStringLiteral("useharian=1"), QStringLiteral("limitharian=50"),
           QStringLiteral("hariandown=3"), QStringLiteral("tglsekarang=2020-01-01")});
    for (int i = 0; i < 2; ++i) {
        admin({QStringLiteral("queue"), QStringLiteral("tujuan=0812"), QStringLiteral("isipesan=x"), QStringLiteral("pidcom=5")});
    }
    admin({QStringLiteral("insert"), QStringLiteral("smsout"), QStringLiteral("tanggal=today"), QStringLiteral("waktu=10:00"),
           QStringLiteral("penerima=0812"), QStringLiteral("pesan=y"), QStringLiteral("pidcom=6")});
    admin({QStringLiteral("insert"), QStringLiteral("smsout"), QStringLiteral("tanggal=2020-01-01"),
           QStringLiteral("waktu=10:00"), QStringLiteral("penerima=0812"), QStringLiteral("pesan=old"), QStringLiteral("pidcom=6")});
    for (const char* when : {"08:00", "09:30"}) {
        admin({QStringLiteral("insert"), QStringLiteral("smsin"), QStringLiteral("tanggal=2026-03-01"),
               QStringLiteral("waktu=") + QLatin1String(when), QStringLiteral("pengirim=0899"),
               QStringLiteral("penerima=0811"), QStringLiteral("pesan=z")});
    }
    const auto r = runAdmin(home, {QStringLiteral("status")});
    EXPECT_EQ(r.exitCode, 1) << "a port in ERR and a RUN row nothing beats for need attention";
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("port 5  RUN, not running (no heartbeat)  queued 2  sent today 0 (daily limit 100, 40 left)"
                                       "  countdown 7 left  last received 2026-03-01 09:30 from 0899"));
    EXPECT_EQ(lines[1], QStringLiteral("port 6  ERR (Modem ERROR COM6)  queued 0  sent today 1 (daily limit 50, 50 left)"
                                       "  last received: none"));
}

// What a port's row and its module's heartbeat say together.
TEST(AdminTool, StatusBelievesRunOnlyWhileTheModuleBeats) {
    TempHome home;
    home.admin({QStringLiteral("init")});
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    const QString old = QDateTime::currentDateTimeUtc().addSecs(-60).toString(Qt::ISODate);
    struct Case {
        int port;
        const char* stat;
        QString beat;   // empty: no heartbeat row
        bool running;
        const char* shown;
    } const cases[] = {
        {5, "RUN", now, true, "port 5  RUN  queued 0"},
        {6, "RUN", old, false, "port 6  RUN, not running (last heartbeat 6"},
        {7, "RUN", {}, false, "port 7  RUN, not running (no heartbeat)"},
        {8, "DISABLE", old, false, "port 8  DISABLE  queued 0"},
    };
    for (const Case& c : cases) {
        home.admin({QStringLiteral("port"), QString::number(c.port), QStringLiteral("stat=") + QLatin1String(c.stat)});
        if (c.beat.isEmpty()) continue;
        // Another machine's module: only its heartbeat's age can tell.
        home.admin({QStringLiteral("insert"), QStringLiteral("heartbeat"), QStringLiteral("com=%1").arg(c.port),
                    QStringLiteral("pid=1"), QStringLiteral("host=elsewhere"), QStringLiteral("beat=") + c.beat,
                    QStringLiteral("period=5"), QStringLiteral("rssi=17"), QStringLiteral("creg=5"),
                    QStringLiteral("network=TESTNET"), QStringLiteral("health=") + c.beat});
    }
    home.admin({QStringLiteral("queue"), QStringLiteral("tujuan=0812"), QStringLiteral("isipesan=x"), QStringLiteral("pidcom=9")});
    const auto text = runAdmin(home, {QStringLiteral("status")});
    EXPECT_EQ(text.exitCode, 1);
    for (const Case& c : cases) EXPECT_TRUE(text.out.contains(QLatin1String(c.shown))) << c.shown << "\n" << text.out.toStdString();
    EXPECT_TRUE(text.out.contains(QStringLiteral("port 5  RUN  queued 0  sent today 0  last received: none  signal -79 dBm "
                                                 "(17/31), registered, roaming, operator TESTNET (read ")))
        << text.out.toStdString();
    EXPECT_TRUE(text.out.contains(QStringLiteral("port 9  no row in cs  queued 1"))) << text.out.toStdString();

    const auto json = runAdmin(home, {QStringLiteral("status"), QStringLiteral("--json")});
    EXPECT_EQ(json.exitCode, 1);
    const QJsonObject doc = QJsonDocument::fromJson(json.out.toUtf8()).object();
    EXPECT_FALSE(doc.value(QStringLiteral("ok")).toBool());
    QHash<int, QJsonObject> ports;
    for (const QJsonValue& p : doc.value(QStringLiteral("ports")).toArray()) ports.insert(p[QStringLiteral("port")].toInt(), p.toObject());
    ASSERT_EQ(ports.size(), 5) << json.out.toStdString();
    for (const Case& c : cases) EXPECT_EQ(ports[c.port].value(QStringLiteral("running")).toBool(), c.running) << c.port;
    EXPECT_EQ(ports[5].value(QStringLiteral("health")).toObject().value(QStringLiteral("signal_dbm")).toInt(), -79);
    EXPECT_EQ(ports[5].value(QStringLiteral("health")).toObject().value(QStringLiteral("operator")).toString(), QStringLiteral("TESTNET"));
    EXPECT_FALSE(ports[9].value(QStringLiteral("row")).toBool());

    // Only healthy ports: all is well.
    for (const char* port : {"6", "7"}) home.admin({QStringLiteral("port"), QLatin1String(port), QStringLiteral("stat=DISABLE")});
    home.admin({QStringLiteral("port"), QStringLiteral("9"), QStringLiteral("stat=DISABLE")});
    EXPECT_EQ(runAdmin(home, {QStringLiteral("status")}).exitCode, 0);
}

TEST(AdminTool, StatusSaysPlainlyWhenTheDatabaseIsNotInitialised) {
    TempHome home;
    if (!pelorin::test::usingPostgres()) {
        // An SQLite database of someone else's: it exists, but holds none of these tables.
        {
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
            other.setDatabaseName(home.databaseFile());
            ASSERT_TRUE(other.open());
            QSqlQuery(other).exec(QStringLiteral("CREATE TABLE unrelated (x INTEGER)"));
            other.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
    }
    for (const QStringList& args : {QStringList{QStringLiteral("status")},
                                    QStringList{QStringLiteral("status"), QStringLiteral("--json")}}) {
        const auto r = runAdmin(home, args);
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QStringLiteral("relation"))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("not initialised")) ||
                    r.out.contains(QStringLiteral("\"initialised\":false")))
            << r.out.toStdString() << r.err.toStdString();
    }
}

TEST(AdminTool, QueuedMessagesAreNumberedRemovedAndFailedOnesQueuedAgain) {
    TempHome home;
    home.admin({QStringLiteral("init")});
    const auto queue = [&] {
        return home.admin({QStringLiteral("queue"), QStringLiteral("tujuan=0812"), QStringLiteral("isipesan=x"),
                           QStringLiteral("pidcom=5")}).out.trimmed();
    };
    EXPECT_EQ(queue(), QStringLiteral("queued 1"));
    EXPECT_EQ(queue(), QStringLiteral("queued 2"));
    home.admin({QStringLiteral("insert"), QStringLiteral("failedsent"), QStringLiteral("idx=40"), QStringLiteral("tujuan=0899"),
                QStringLiteral("isipesan=gagal"), QStringLiteral("pidcom=5"), QStringLiteral("trycount=21")});
    struct Step {
        QStringList args;
        int status;
        const char* says;
    } const steps[] = {
        {{QStringLiteral("unqueue"), QStringLiteral("1")}, 0, "removed queued 1"},
        {{QStringLiteral("unqueue"), QStringLiteral("1")}, 1, "no queued message with idx 1"},
        {{QStringLiteral("requeue"), QStringLiteral("40")}, 0, "failedsent 40 queued again as 3"},
        {{QStringLiteral("requeue"), QStringLiteral("40")}, 1, "no failedsent row with idx 40"},
        {{QStringLiteral("unqueue"), QStringLiteral("x")}, 2, "usage:"},
        {{QStringLiteral("requeue")}, 2, "usage:"},
    };
    for (const Step& step : steps) {
        const auto r = runAdmin(home, step.args);
        EXPECT_EQ(r.exitCode, step.status) << step.args.join(' ').toStdString();
        EXPECT_TRUE((r.out + r.err).contains(QLatin1String(step.says))) << step.says << ": " << (r.out + r.err).toStdString();
    }
    const QString queued = home.admin({QStringLiteral("show"), QStringLiteral("qsms")}).out;
    EXPECT_TRUE(queued.contains(QStringLiteral("\tgagal\t5\t0\t"))) << "queued again with its failures forgotten: " << queued.toStdString();
    EXPECT_EQ(queued.count(QLatin1Char('\n')), 3) << queued.toStdString();
    EXPECT_EQ(home.admin({QStringLiteral("show"), QStringLiteral("failedsent")}).out.count(QLatin1Char('\n')), 1);
}

TEST(AdminTool, HelpVersionAndDatabaseStringsItCannotUse) {
    TempHome home;
    const auto help = runAdmin(home, {QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* word : {"usage:", "unqueue", "requeue", "status [--json]", "qsms, failedsent", "heartbeat"})
        EXPECT_TRUE(help.out.contains(QLatin1String(word))) << word;
    const auto version = runAdmin(home, {QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.out.startsWith(QStringLiteral("pelorin-admin "))) << version.out.toStdString();

    for (const char* value : {"host=db.example port=5432 dbname=sms user=gw password=hunter2",
                              "mysql://gw:hunter2@db.example/sms", "postgresql://gw:hunter2@db.example/sms?password=x"}) {
        QProcessEnvironment env = home.environment();
        env.insert(QStringLiteral("PELORIN_DATABASE"), QLatin1String(value));
        for (const char* command : {"status", "init"}) {
            const auto r = pelorin::test::runProgram(pelorin::test::adminProgram(), {QLatin1String(command)}, env);
            EXPECT_EQ(r.exitCode, 1) << value;
            EXPECT_FALSE((r.out + r.err).contains(QStringLiteral("hunter2"))) << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(QStringLiteral("cannot open database"))) << r.err.toStdString();
        }
        EXPECT_FALSE(QFile::exists(QDir::current().filePath(QLatin1String(value)))) << "taken for a file";
    }
}

TEST(AdminTool, InitMakesTheSqliteFileForOwnerAndGroupOnly) {
    PELORIN_SQLITE_ONLY();
    TempHome home;
    const mode_t before = ::umask(0);  // the most generous umask: the file must still be private
    const auto r = runAdmin(home, {QStringLiteral("init")});
    ::umask(before);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QFileInfo file(home.databaseFile());
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther), 0);
    EXPECT_TRUE(file.permissions() & QFileDevice::ReadGroup);
}

TEST(AdminTool, InitAddsTheHeartbeatTableToADatabaseTheMainApplicationMade) {
    TempHome home;
    home.initDatabase();
    pelorin::db::execDirect(QStringLiteral("DROP TABLE heartbeat"));
    const auto r = runAdmin(home, {QStringLiteral("init")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("added the heartbeat table"))) << r.out.toStdString();
    EXPECT_EQ(home.admin({QStringLiteral("show"), QStringLiteral("heartbeat")}).out.count(QLatin1Char('\n')), 1);
}

TEST(AdminTool, RequiredTlsAgainstAServerWithoutItFails) {
    if (!pelorin::test::usingPostgres()) GTEST_SKIP() << "needs the PostgreSQL test server";
    TempHome home;
    home.admin({QStringLiteral("init")});
    QProcessEnvironment env = home.environment();
    env.insert(QStringLiteral("PELORIN_DATABASE"), home.databaseUrl() + QStringLiteral("?sslmode=require"));
    const auto r = pelorin::test::runProgram(pelorin::test::adminProgram(), {QStringLiteral("status")}, env);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("SSL"))) << r.err.toStdString();
    // The same server without the demand answers: the option, not the server, made the difference.
    env.insert(QStringLiteral("PELORIN_DATABASE"), home.databaseUrl() + QStringLiteral("?sslmode=disable&application_name=t"));
    EXPECT_EQ(pelorin::test::runProgram(pelorin::test::adminProgram(), {QStringLiteral("show"), QStringLiteral("cs")}, env).exitCode, 0);
}

TEST(AdminTool, QueueAndInsertKeepTheirTexts) {
    TempHome home;
    home.admin({QStringLiteral("init")});
    home.admin({QStringLiteral("queue"), QStringLiteral("tujuan=0812"),
                QString::fromUtf8("isipesan=Don't = pay €5 • é 🙏 ąę 你好"), QStringLiteral("pidcom=5")});
    home.admin({QStringLiteral("insert"), QStringLiteral("autorespondset"), QStringLiteral("formatsms=INFO <any>"),
                QStringLiteral("replysms=ok <any>"), QStringLiteral("onlyphonebook=0")});
    EXPECT_TRUE(home.admin({QStringLiteral("show"), QStringLiteral("qsms")})
                    .out.contains(QString::fromUtf8("\tDon't = pay €5 • é 🙏 ąę 你好\t5\t0\t")));
    EXPECT_TRUE(home.admin({QStringLiteral("show"), QStringLiteral("AUTORESPONDSET")})
                    .out.contains(QStringLiteral("INFO <any>\tok <any>\t\t0\t")));
}

TEST(AdminTool, QueueTakesOnlyDestinationsThatArePhoneNumbers) {
    TempHome home;
    home.admin({QStringLiteral("init")});
    struct Case {
        const char* tujuan;
        bool taken;
    };
    for (const Case c : {Case{"+62 812-345-678", true}, Case{"08123456789012345678", true}, Case{"", false},
                         Case{"notanumber", false}, Case{"0812 abc", false}, Case{"081234567890123456789", false},
                         Case{"++62812", false}, Case{"0812+", false}}) {
        const auto r = runAdmin(home, {QStringLiteral("queue"), QStringLiteral("tujuan=") + QLatin1String(c.tujuan),
                                       QStringLiteral("isipesan=x"), QStringLiteral("pidcom=5")});
        EXPECT_EQ(r.exitCode, c.taken ? 0 : 2) << c.tujuan;
        if (!c.taken) {
            EXPECT_TRUE(r.err.contains(QStringLiteral("not a phone number"))) << r.err.toStdString();
        }
    }
    const auto rows = home.admin({QStringLiteral("show"), QStringLiteral("qsms")}).out;
    EXPECT_EQ(rows.count(QLatin1Char('\n')), 3) << rows.toStdString();
    EXPECT_TRUE(rows.contains(QStringLiteral("\t+62 812-345-678\t"))) << "stored as given";
}

TEST(AdminTool, TextThatIsNotUtf8IsRefusedNotReplaced) {
    TempHome home;
    home.admin({QStringLiteral("init")});
    // A Latin-1 "é" from a terminal that is not UTF-8; a shell passes the raw byte.
    const auto r = pelorin::test::runProgram(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("exec \"$0\" queue tujuan=0812 pidcom=5 \"$(printf 'isipesan=caf\\351')\""),
         pelorin::test::adminProgram()},
        home.environment());
    EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("not UTF-8"))) << r.err.toStdString();
    EXPECT_EQ(home.admin({QStringLiteral("show"), QStringLiteral("qsms")}).out.count(QLatin1Char('\n')), 1)
        << "nothing queued";
}

TEST(AdminTool, BadArgumentsGetUsageAndFailure) {
    TempHome home;
    const QList<QStringList> bad = {
        {},
        {QStringLiteral("frobnicate")},
        {QStringLiteral("init"), QStringLiteral("extra")},
        {QStringLiteral("show")},
        {QStringLiteral("show"), QStringLiteral("nosuchtable")},
        {QStringLiteral("port"), QStringLiteral("five")},
        {QStringLiteral("port"), QStringLiteral("5"), QStringLiteral("nosuchcolumn=1")},
        {QStringLiteral("port"), QStringLiteral("5"), QStringLiteral("countdown=many")},
        {QStringLiteral("port"), QStringLiteral("5"), QStringLiteral("tglsekarang=31-01-2026")},
        {QStringLiteral("queue"), QStringLiteral("tujuan=0812")},
        {QStringLiteral("queue"), QStringLiteral("isipesan")},
        {QStringLiteral("insert"), QStringLiteral("qsms_count"), QStringLiteral("pidcom=5"), QStringLiteral("queued=7")},
    };
    // Judged before the database is opened: the same answer whether there is one or not.
    for (const bool initialised : {false, true}) {
        if (initialised) home.admin({QStringLiteral("init")});
        for (const QStringList& args : bad) {
            const auto r = runAdmin(home, args);
            EXPECT_EQ(r.exitCode, 2) << initialised << " " << args.join(' ').toStdString();
            EXPECT_TRUE(r.err.contains(QStringLiteral("usage:"))) << args.join(' ').toStdString();
        }
    }
    EXPECT_EQ(home.admin({QStringLiteral("show"), QStringLiteral("cs")}).out.count(QLatin1Char('\n')), 1)
        << "no bad call may have written a row";
}

TEST(AdminTool, CommandsOtherThanInitNeedAnExistingDatabase) {
    TempHome home;
    // Arguments are judged first: a wrong call gets its usage whatever the database.
    for (const QStringList& args : {QStringList{QStringLiteral("port")}, QStringList{QStringLiteral("insert")},
                                    QStringList{QStringLiteral("show")}}) {
        EXPECT_EQ(runAdmin(home, args).exitCode, 2) << args.join(' ').toStdString();
    }
    QProcessEnvironment env = home.environment();
    if (pelorin::test::usingPostgres()) {
        // The server's counterpart of a missing file: a database that does not exist.
        env.insert(QStringLiteral("PELORIN_DATABASE"), home.databaseUrl() + QStringLiteral("_missing"));
    }
    const auto r = pelorin::test::runProgram(pelorin::test::adminProgram(),
                                             {QStringLiteral("show"), QStringLiteral("cs")}, env);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("cannot open database")));
}

} // namespace
