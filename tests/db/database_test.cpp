// The shared database as the module uses it, against a file made by pelorin-admin init.

#include <gtest/gtest.h>

#include <QDate>
#include <QFile>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>

#include "db/database.h"
#include "db/dialect.h"
#include "db/query.h"
#include "test_support.h"

using namespace pelorin::db;
using pelorin::test::TempHome;

namespace {

class SharedDatabase : public ::testing::Test {
protected:
    void SetUp() override { home.initDatabase(); }
    void TearDown() override { Database::closeThisThread(); }

    static QVariant single(const QString& sql, const QVariantList& values = {}) {
        QSqlQuery q = exec(sql, values);
        return q.next() ? q.value(0) : QVariant();
    }
    static void queue(const std::string& text, int pidcom = 5, int trycount = 0) {
        exec(QStringLiteral("INSERT INTO qsms (tgl,waktu,pengirim,tujuan,isipesan,pidcom,trycount,wapurl) "
                            "VALUES (?,?,?,?,?,?,?,?)"),
             {today(), QStringLiteral("10:11"), QStringLiteral("0811"), QStringLiteral("0812"),
              pelorin::db::text(text), pidcom, trycount, QStringLiteral("http://x")});
    }

    TempHome home;
};

TEST_F(SharedDatabase, TextComparisonsIgnoreCase) {
    exec(QStringLiteral("INSERT INTO phonebook (msisdn,nama,groupdata) VALUES (?,?,?)"),
         {QStringLiteral("0812"), QStringLiteral("Budi Santoso"), QStringLiteral("Keluarga")});
    EXPECT_EQ(countRows(QStringLiteral("SELECT nama FROM phonebook WHERE groupdata=?"), {QStringLiteral("KELUARGA")}), 1);
    EXPECT_EQ(countRows(QStringLiteral("SELECT nama FROM phonebook WHERE nama LIKE ?"), {QStringLiteral("budi%")}), 1);
    EXPECT_EQ(countRows(QStringLiteral("SELECT nama FROM phonebook WHERE ? LIKE nama"), {QStringLiteral("BUDI SANTOSO")}), 1);
    EXPECT_EQ(countRows(QStringLiteral("SELECT nama FROM phonebook WHERE nama=?"), {QStringLiteral("Budi")}), 0);
}

TEST_F(SharedDatabase, FailedSentTakesQueueRowsColumnForColumn) {
    queue("pesan gagal", 7, 4);
    const int idx = single(QStringLiteral("SELECT idx FROM qsms")).toInt();
    exec(QStringLiteral("INSERT INTO failedsent SELECT * FROM qsms WHERE idx=%1 AND trycount>=3").arg(idx));
    QSqlQuery from = exec(QStringLiteral("SELECT * FROM qsms"));
    QSqlQuery to = exec(QStringLiteral("SELECT * FROM failedsent"));
    ASSERT_TRUE(from.next());
    ASSERT_TRUE(to.next());
    EXPECT_EQ(from.record().count(), to.record().count());
    for (int i = 0; i < from.record().count(); ++i) {
        EXPECT_EQ(from.record().fieldName(i), to.record().fieldName(i));
        EXPECT_EQ(from.value(i), to.value(i)) << from.record().fieldName(i).toStdString();
    }
}

TEST_F(SharedDatabase, TextsRoundTripByteForByte) {
    for (const std::string& t : {std::string("it's a 'quoted' text"), std::string("caf\u00E9 \u20AC5 \u2022 \U0001F64F \u0105\u0119 \u4F60\u597D"),
                                 std::string("x'); DROP TABLE qsms; --"), std::string()}) {
        exec(QStringLiteral("DELETE FROM qsms"));
        queue(t);
        EXPECT_EQ(textOf(single(QStringLiteral("SELECT isipesan FROM qsms"))), t);
        EXPECT_EQ(countRows(QStringLiteral("SELECT idx FROM qsms WHERE isipesan=?"), {pelorin::db::text(t)}), 1);
    }
}

TEST_F(SharedDatabase, DatesAreStoredAsCalendarDays) {
    exec(QStringLiteral("INSERT INTO cs (com,tglsekarang) VALUES (5,?)"),
         {dialect::dateValue(Backend::Sqlite, QDate(2026, 2, 3))});
    const QVariant stored = single(QStringLiteral("SELECT tglsekarang FROM cs WHERE com=5"));
    EXPECT_EQ(stored.toString(), QStringLiteral("2026-02-03"));
    EXPECT_EQ(dialect::readDate(stored), QDate(2026, 2, 3));
    EXPECT_FALSE(dialect::readDate(QVariant()).isValid());
    EXPECT_FALSE(dialect::readDate(QStringLiteral("03-02-2026")).isValid());
}

TEST_F(SharedDatabase, QueueKeysComeFromTheDatabaseInOrder) {
    queue("a");
    queue("b");
    QSqlQuery q = exec(QStringLiteral("SELECT idx FROM qsms ORDER BY idx"));
    ASSERT_TRUE(q.next());
    const int first = q.value(0).toInt();
    ASSERT_TRUE(q.next());
    EXPECT_GT(q.value(0).toInt(), first);
}

TEST_F(SharedDatabase, PerPortQueueStatementsUseAnIndex) {
    // A full scan of a queue shared by a hundred ports would make every batch slow.
    const QString batch = QStringLiteral("SELECT tujuan,isipesan,idx FROM qsms WHERE pidcom=5 "
                                         "ORDER BY trycount,idx") + dialect::limitClause(4);
    QString detail;
    const bool pg = Database::backend() == Backend::Postgres;
    if (pg) { // tiny tables are scanned otherwise
        execDirect(QStringLiteral("SET enable_seqscan = off"));
        execDirect(QStringLiteral("SET enable_bitmapscan = off"));
    }
    QSqlQuery plan(Database::connection());
    ASSERT_TRUE(plan.exec((pg ? QStringLiteral("EXPLAIN ") : QStringLiteral("EXPLAIN QUERY PLAN ")) + batch));
    while (plan.next()) detail += plan.value(pg ? 0 : 3).toString() + QLatin1Char('\n');
    EXPECT_TRUE(detail.contains(QStringLiteral("qsms_port_order"))) << detail.toStdString();
    EXPECT_FALSE(detail.contains(QStringLiteral("TEMP B-TREE"))) << detail.toStdString();
    EXPECT_FALSE(detail.contains(QStringLiteral("Sort"))) << detail.toStdString();
}

TEST_F(SharedDatabase, TransactionIsAllOrNothing) {
    queue("stays");
    EXPECT_THROW(inTransaction([] {
                     exec(QStringLiteral("DELETE FROM qsms"));
                     exec(QStringLiteral("INSERT INTO nosuchtable VALUES (1)"));
                 }),
                 DbError);
    EXPECT_EQ(countRows(QStringLiteral("SELECT idx FROM qsms")), 1);
    inTransaction([] { exec(QStringLiteral("DELETE FROM qsms")); });
    EXPECT_EQ(countRows(QStringLiteral("SELECT idx FROM qsms")), 0);
}

TEST_F(SharedDatabase, FailingStatementThrowsWithTheEngineText) {
    try {
        exec(QStringLiteral("SELECT nosuchcolumn FROM qsms"));
        FAIL() << "no error";
    } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find("nosuchcolumn"), std::string::npos) << e.what();
    }
    EXPECT_THROW(requireText(QVariant(), "groupdata"), DbError);
    EXPECT_EQ(requireText(QStringLiteral(""), "groupdata"), "");
}

TEST_F(SharedDatabase, EveryThreadGetsItsOwnWorkingConnection) {
    QString workerConnection;
    bool wrote = false;
    QThread* worker = QThread::create([&] {
        workerConnection = Database::connection().connectionName();
        queue("from the worker");
        wrote = true;
    });
    worker->start();
    ASSERT_TRUE(worker->wait(30000));
    delete worker;
    EXPECT_TRUE(wrote);
    EXPECT_NE(workerConnection, Database::connection().connectionName());
    EXPECT_EQ(countRows(QStringLiteral("SELECT idx FROM qsms")), 1);
}

// Statements run again and again are kept prepared: each call must still run with its own
// values, see what other connections committed meanwhile, and survive a new connection.
TEST_F(SharedDatabase, KeptStatementsRunWithEachCallsValuesAndSeeOtherWriters) {
    const QString insert = QStringLiteral("INSERT INTO phonebook (msisdn,nama,groupdata) VALUES (?,?,?)");
    const QString byGroup = QStringLiteral("SELECT nama FROM phonebook WHERE groupdata=? ORDER BY nama");
    struct Case {
        const char* msisdn;
        const char* name;
        const char* group;
        int inGroup; // rows of the group once this one is in
    } const cases[] = {{"0811", "Ani", "A", 1}, {"0812", "Budi", "B", 1}, {"0813", "Cici", "A", 2}, {"0814", "Dodi", "A", 3}};
    for (const Case& c : cases) {
        EXPECT_EQ(change(insert, {QString::fromLatin1(c.msisdn), QString::fromLatin1(c.name), QString::fromLatin1(c.group)}), 1);
        EXPECT_EQ(countRows(byGroup, {QString::fromLatin1(c.group)}), c.inGroup) << c.name;
        EXPECT_EQ(selectRows(byGroup, {QString::fromLatin1(c.group)}).back().value(0).toString(), QString::fromLatin1(c.name));
    }
    // Another connection writes between two uses of the same kept statement.
    QThread* other = QThread::create([&] { change(insert, {QStringLiteral("0815"), QStringLiteral("Eka"), QStringLiteral("B")}); });
    other->start();
    ASSERT_TRUE(other->wait(30000));
    delete other;
    EXPECT_EQ(countRows(byGroup, {QStringLiteral("B")}), 2);
    inTransaction([&] { EXPECT_EQ(change(QStringLiteral("DELETE FROM phonebook WHERE groupdata=?"), {QStringLiteral("A")}), 3); });
    // More texts than are kept, and a connection opened again: the statements are prepared anew.
    for (int i = 0; i < 70; ++i) countRows(QStringLiteral("SELECT nama FROM phonebook WHERE nama='%1'").arg(i));
    Database::closeThisThread();
    EXPECT_EQ(countRows(byGroup, {QStringLiteral("B")}), 2);
    EXPECT_EQ(change(QStringLiteral("DELETE FROM phonebook WHERE groupdata=?"), {QStringLiteral("A")}), 0);
}

TEST(DatabaseOpen, RefusesWhatIsNotTheSharedDatabase) {
    PELORIN_SQLITE_ONLY();
    TempHome home;
    DatabaseConfig config;
    config.sqliteFile = home.databaseFile();
    EXPECT_FALSE(Database::open(config).isEmpty()) << "missing file must not be created";
    EXPECT_FALSE(QFile::exists(home.databaseFile()));

    QFile garbage(home.databaseFile());
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(4096, 'x'));
    garbage.close();
    EXPECT_FALSE(Database::open(config).isEmpty()) << "a file that is not a database";

    config.sqliteFile = home.path();
    EXPECT_FALSE(Database::open(config).isEmpty()) << "a directory";
}

TEST(DatabaseConfigTest, EnvironmentSelectsTheDatabase) {
    qputenv("PELORIN_DATABASE", "postgresql://gw:secret@db.example:6543/sms");
    DatabaseConfig pg = DatabaseConfig::fromEnvironment();
    EXPECT_EQ(pg.backend, Backend::Postgres);
    EXPECT_EQ(pg.host, QStringLiteral("db.example"));
    EXPECT_EQ(pg.port, 6543);
    EXPECT_EQ(pg.databaseName, QStringLiteral("sms"));
    EXPECT_EQ(pg.user, QStringLiteral("gw"));
    EXPECT_EQ(pg.password, QStringLiteral("secret"));
    EXPECT_FALSE(pg.describe().contains(QStringLiteral("secret")));

    qunsetenv("PELORIN_DATABASE");
    qputenv("PELORIN_HOME", "/srv/gateway");
    DatabaseConfig lite = DatabaseConfig::fromEnvironment();
    EXPECT_EQ(lite.backend, Backend::Sqlite);
    EXPECT_EQ(lite.sqliteFile, QStringLiteral("/srv/gateway/dbtavrin.db"));
    qunsetenv("PELORIN_HOME");
}

TEST(DatabaseConfigTest, UrlOptionsReachTheDriverAndUnusableValuesAreRefusedWithoutTheirSecrets) {
    struct Case {
        const char* value;
        const char* options; // nullptr: refused
    } const cases[] = {
        {"postgresql://gw:secret@db:5432/sms", "connect_timeout=5"},
        {"postgresql://gw:secret@db/sms?sslmode=verify-full&sslrootcert=/etc/pelorin/ca.crt",
         "connect_timeout=5;sslmode='verify-full';sslrootcert='/etc/pelorin/ca.crt'"},
        {"postgres://gw:secret@db/sms?connect_timeout=2&application_name=gate%205",
         "connect_timeout='2';application_name='gate 5'"},
        {"postgresql://gw:secret@db/sms?application_name=it's", "connect_timeout=5;application_name='it\\'s'"},
        {"postgresql://gw:secret@db/sms?password=other", nullptr},
        {"postgresql://gw:secret@db/sms?sslmode=require;host=evil", nullptr},
        {"postgresql://gw:secret@db/sms?Bad-Key=1", nullptr},
        {"host=db.example port=5432 dbname=sms user=gw password=secret", nullptr},
        {"  dbname = sms password=secret", nullptr},
        {"mysql://gw:secret@db/sms", nullptr},
    };
    for (const Case& c : cases) {
        const DatabaseConfig config = DatabaseConfig::fromValue(QString::fromUtf8(c.value));
        SCOPED_TRACE(c.value);
        if (c.options != nullptr) {
            EXPECT_TRUE(config.error.isEmpty()) << config.error.toStdString();
            EXPECT_EQ(config.backend, Backend::Postgres);
            EXPECT_EQ(config.connectOptions, QString::fromUtf8(c.options));
            continue;
        }
        EXPECT_FALSE(config.error.isEmpty());
        for (const QString& shown : {config.error, config.describe(), Database::open(config)}) {
            EXPECT_FALSE(shown.contains(QStringLiteral("secret"))) << shown.toStdString();
            EXPECT_FALSE(shown.isEmpty());
        }
        EXPECT_TRUE(config.error.contains(QStringLiteral("accepted")) || config.error.contains(QStringLiteral("option")))
            << config.error.toStdString();
    }
    // Reserved characters of a password are percent-encoded in a URL and meant as themselves.
    const DatabaseConfig encoded = DatabaseConfig::fromValue(QStringLiteral("postgresql://g%40w:p%40ss%2Fw@db/s%20ms"));
    EXPECT_EQ(encoded.user, QStringLiteral("g@w"));
    EXPECT_EQ(encoded.password, QStringLiteral("p@ss/w"));
    EXPECT_EQ(encoded.databaseName, QStringLiteral("s ms"));
    // A path stays a path, blanks and all.
    EXPECT_EQ(DatabaseConfig::fromValue(QStringLiteral("/srv/my gateway/db.sqlite")).sqliteFile,
              QStringLiteral("/srv/my gateway/db.sqlite"));
}

} // namespace
