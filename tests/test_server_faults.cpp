// Faults of the server edition found by attacking it: each case is what a user can do to a book on a
// PostgreSQL server, on a private server of the test's own, and what must then hold. They fail until
// the fault is mended.
#include "bound_grid.h"
#include "contact_table.h"
#include "dynaset.h"
#include "engine.h"
#include "gui_support.h"
#include "private_server.h"
#include "record_navigator.h"
#include "test_support.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

using namespace Qt::StringLiterals;
using namespace vinzal;
using namespace vinzal::test;

namespace {

const QString nome = u"Cognone e nome o denominazione"_s;
const QString note = u"Osservazioni"_s;

} // namespace

class TestServerFaults : public QObject
{
    Q_OBJECT

    PrivateServer m_server;
    QTemporaryDir m_dir;
    QString m_file;

    int vinzalDb(const QStringList& arguments, QString* output = nullptr)
    {
        return runVinzalDb(QStringLiteral(VINZAL_DB), m_dir.path(), arguments, output);
    }
    // A CSV file in the test's folder holding `content`, for vinzal-db to import.
    QString csvFile(const QString& name, const QByteArray& content)
    {
        QFile csv(m_dir.filePath(name));
        if (!csv.open(QIODevice::WriteOnly) || csv.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(name));
        return csv.fileName();
    }
    QString newBook(const QString& name)
    {
        if (!m_server.createDatabase(name))
            qFatal("createdb: %s", qPrintable(m_server.errorString()));
        const QString book = m_server.uri(u"vinzal"_s, name);
        if (vinzalDb({u"copy"_s, m_file, book}) != 0)
            qFatal("copy to %s failed", qPrintable(name));
        return book;
    }
    // Another person's session that changes contact 1 and keeps its transaction (and the row's lock)
    // open for `seconds`; returns once the lock is held.
    std::unique_ptr<QProcess> holdRowOne(const QString& database, int seconds)
    {
        auto psql = std::make_unique<QProcess>();
        psql->start(u"psql"_s,
                    {u"-h"_s, m_server.socketDir(), u"-U"_s, u"vinzal"_s, u"-d"_s, database, u"-c"_s,
                     u"BEGIN"_s, u"-c"_s, u"UPDATE \"Nomelia\" SET \"Fax\" = \"Fax\" WHERE \"ID\" = 1"_s,
                     u"-c"_s, u"SELECT pg_sleep(%1)"_s.arg(seconds)});
        for (int i = 0; i < 200; ++i) {
            if (m_server.query(u"SELECT count(*) FROM pg_stat_activity WHERE query LIKE 'SELECT pg_sleep%'"_s,
                               database) == QStringList{u"1"_s})
                break;
            QTest::qWait(50);
        }
        return psql;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        m_file = m_dir.filePath(u"Vinzal.mdb"_s);
        QList<Person> rows;
        for (int i = 1; i <= 5; ++i)
            rows.append(Person{{nome, u"Contatto %1"_s.arg(i)}});
        makeAddressBook(m_file, rows);
    }

    void shownBooksHoldNoSecret_data()
    {
        QTest::addColumn<QString>("book");
        // libpq reads a URI's user information up to '@': a '?' belongs to the password.
        QTest::newRow("? in the password") << u"postgresql://anna:pa?Segreto@server/rubrica"_s;
        // libpq decodes percent-encoded parameter names in the query.
        QTest::newRow("encoded name") << u"postgresql://server/rubrica?pass%77ord=Segreto"_s;
        // The password of the client's SSL key is a secret too.
        QTest::newRow("sslpassword") << u"host=server dbname=rubrica sslpassword=Segreto"_s;
        QTest::newRow("sslpassword in a URI") << u"postgresql://server/rubrica?sslpassword=Segreto"_s;
        // One misspelt keyword and libpq cannot read the text: it is taken for a file's name.
        QTest::newRow("misspelt keyword") << u"sslmod=require password=Segreto dbname=rubrica"_s;
        QTest::newRow("blanks around =") << u"sslmod=require password = Segreto"_s;
        QTest::newRow("quoted with a blank") << u"sslmod=require password='x Segreto' host=server"_s;
        QTest::newRow("slash in the value") << u"sslmod=require Password=x/Segreto"_s;
        QTest::newRow("misspelt scheme") << u"postgressql://anna:Segreto@server/rubrica"_s;
    }

    void shownBooksHoldNoSecret()
    {
        QFETCH(QString, book);
        QVERIFY2(!shownBook(book).contains(u"Segreto"_s), qPrintable(shownBook(book)));
        if (isServerBook(book))
            return;
        // Every message about it, the window's and vinzal-db's, and no file made under that name.
        RecordNavigator navigator;
        navigator.setDatabaseName(book);
        const Status opened = navigator.open();
        QVERIFY(!opened);
        QVERIFY2(!opened.error().fullText().contains(u"Segreto"_s), qPrintable(opened.error().fullText()));
        const Status added = navigator.addNew(); // AGGIUNGI on the book that did not open
        QVERIFY2(!added.error().fullText().contains(u"Segreto"_s), qPrintable(added.error().fullText()));
        const QStringList before = QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        for (const QString& command : {u"create"_s, u"demo"_s, u"check"_s}) {
            QString output;
            QCOMPARE(vinzalDb({command, book}, &output), 1);
            QVERIFY2(!output.contains(u"Segreto"_s), qPrintable(output));
        }
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    }

    void passwordsStayHiddenInEveryForm()
    {
        // libpq's own words about a malformed URI quote it whole, password and all.
        QString output;
        QCOMPARE(vinzalDb({u"check"_s, u"postgresql://anna:Segreto@[::1/rubrica"_s}, &output), 1);
        QVERIFY2(!output.contains(u"Segreto"_s), qPrintable(output));
        QCOMPARE(vinzalDb({u"check"_s, u"postgresql://anna:Seg%zzreto@server/rubrica"_s}, &output), 1);
        QVERIFY2(!output.contains(u"Seg%zzreto"_s), qPrintable(output));
        // A keyword string may begin with any of libpq's keywords: this one is a server book, never a
        // file named after the password in the working directory.
        const QString keywords = u"password=Segreto dbname=vinzal user=vinzal host="_s + m_server.socketDir();
        QVERIFY(isServerBook(keywords));
        vinzalDb({u"create"_s, u"password=Segreto dbname=nessuna"_s}, &output);
        QVERIFY2(!output.contains(u"Segreto"_s), qPrintable(output));
        QVERIFY2(QDir(m_dir.path()).entryList({u"password=*"_s}).isEmpty(),
                 qPrintable(QDir(m_dir.path()).entryList().join(u", "_s)));
        // Plainly a path, the name is made as given, and still not printed.
        QCOMPARE(vinzalDb({u"create"_s, u"./sslmod=require password=Segreto"_s}, &output), 0);
        QVERIFY2(!output.contains(u"Segreto"_s), qPrintable(output));
        QVERIFY(QFile::remove(m_dir.filePath(u"sslmod=require password=Segreto"_s)));
    }

    void aServerBookInTheDataFilesPlaceKeepsItsPassword()
    {
        // The two names swapped, as happens: the server book lands where the data file goes, and the
        // message about that "file" prints it whole.
        const QString withPassword = u"postgresql://anna:Segreto@/vinzal?host="_s + m_server.socketDir();
        QString output;
        QCOMPARE(vinzalDb({u"import"_s, u"--csv"_s, withPassword, m_file}, &output), 1);
        QVERIFY2(!output.contains(u"Segreto"_s), qPrintable(output));
        QCOMPARE(vinzalDb({u"export"_s, u"--csv"_s, withPassword, m_file}, &output), 1);
        QVERIFY2(!output.contains(u"Segreto"_s), qPrintable(output));
    }

    void aLockHeldByAnotherPersonIsReportedAsBusy()
    {
        // A file book waits Connection::busyTimeoutMs for a lock and then says the book is busy; a
        // server book must not wait for as long as the other person keeps a transaction open (a
        // colleague's psql session left open over lunch freezes the window).
        const QString book = newBook(u"occupata"_s);
        const auto other = holdRowOne(u"occupata"_s, 20);
        RecordNavigator navigator;
        navigator.setDatabaseName(book);
        QVERIFY(navigator.open());
        TextFields fields(navigator);
        QVERIFY(navigator.moveFirst());
        QVERIFY(navigator.edit());
        fields[note].type(u"scritto mentre un altro tiene la riga"_s);
        const Status written = navigator.update();
        QVERIFY2(!written, "the write waited for the other transaction to end instead of reporting it");
        QCOMPARE(written.error().kind, StoreError::Kind::Busy);
        QCOMPARE(fields[note].boundText(), u"scritto mentre un altro tiene la riga"_s);

        // vinzal-db as well: import and copy --force lock the whole table.
        const QString csv = csvFile(u"uno.csv"_s, "Cognone e nome o denominazione\nNuovo\n");
        QString output;
        QCOMPARE(vinzalDb({u"import"_s, u"--csv"_s, csv, book}, &output), 1);
        QVERIFY2(output.contains(u"occupata"_s), qPrintable(output));
        other->kill();
        other->waitForFinished();
    }

    void theServerMustHoldEveryCharacter()
    {
        // In a LATIN1 database "€" (in every other Italian note) cannot be stored: the message must
        // say that, not speak of the null character.
        QVERIFY(m_server.exec(u"CREATE DATABASE latino ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C' "
                              u"TEMPLATE template0"_s));
        const QString latin = m_server.uri(u"vinzal"_s, u"latino"_s);
        QString output;
        if (vinzalDb({u"create"_s, latin}, &output) == 0) {
            const QString csv = csvFile(
                u"euro.csv"_s, "Cognone e nome o denominazione,Osservazioni\nRossi,costa 5 \xE2\x82\xAC\n");
            QCOMPARE(vinzalDb({u"import"_s, u"--csv"_s, csv, latin}, &output), 1);
            QVERIFY2(!output.contains(u"nullo"_s), qPrintable(output));
        }
        // In an SQL_ASCII database the server compares bytes: the Italian keys of the indexes come
        // out wrong ("Èrcoli" is filed as "aircoli"), and check says the book is sound.
        QVERIFY(m_server.exec(u"CREATE DATABASE ascii ENCODING 'SQL_ASCII' LC_COLLATE 'C' LC_CTYPE 'C' "
                              u"TEMPLATE template0"_s));
        const QString ascii = m_server.uri(u"vinzal"_s, u"ascii"_s);
        const int made = vinzalDb({u"create"_s, ascii}, &output);
        if (made == 0)
            QCOMPARE(vinzalDb({u"check"_s, ascii}, &output), 1);
        else
            QVERIFY2(output.contains(u"UTF"_s), qPrintable(output));
    }

    void theCommandLineSpeaksOfNoWindow()
    {
        // The server goes away in the middle of an import: nothing is written, and vinzal-db, which
        // has no window and does not connect again by itself, must not say otherwise.
        const QString book = newBook(u"caduta"_s);
        QVERIFY(m_server.exec(u"CREATE FUNCTION cade() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                              u"PERFORM pg_terminate_backend(pg_backend_pid()); RETURN NEW; END $$; "
                              u"CREATE TRIGGER cade BEFORE INSERT ON \"Nomelia\" "
                              u"FOR EACH ROW EXECUTE FUNCTION cade();"_s,
                              u"caduta"_s));
        const QString csv = csvFile(u"due.csv"_s, "Cognone e nome o denominazione\nNuovo\n");
        QString output;
        QCOMPARE(vinzalDb({u"import"_s, u"--csv"_s, csv, book}, &output), 1);
        QVERIFY2(output.contains(u"interrotto"_s), qPrintable(output));
        QVERIFY2(!output.contains(u"finestra"_s), qPrintable(output));
        QVERIFY2(output.contains(u"Non è stato scritto nulla"_s), qPrintable(output));
        QCOMPARE(m_server.query(u"SELECT count(*) FROM \"Nomelia\""_s, u"caduta"_s), QStringList{u"5"_s});
    }

    // A kept table whose column another person changed (char(20) pads every value with blanks) is
    // never written into: each writing command runs the checks of "check" first and refuses.
    void aChangedKeptTableIsNotWrittenInto_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::newRow("copy --force") << QStringList{u"copy"_s, u"FILE"_s, u"BOOK"_s, u"--force"_s};
        QTest::newRow("import --csv") << QStringList{u"import"_s, u"--csv"_s, u"CSV"_s, u"BOOK"_s};
        QTest::newRow("create --force") << QStringList{u"create"_s, u"BOOK"_s, u"--force"_s};
    }
    void aChangedKeptTableIsNotWrittenInto()
    {
        QFETCH(QStringList, command);
        const QString database = u"cambiata_%1"_s.arg(QString::fromLatin1(QTest::currentDataTag()))
                                     .replace(u' ', u'_')
                                     .remove(u'-');
        const QString book = newBook(database);
        QVERIFY(m_server.exec(u"ALTER TABLE \"Nomelia\" ALTER COLUMN \"Fax\" TYPE char(20)"_s, database));
        const QStringList before = m_server.query(u"SELECT * FROM \"Nomelia\" ORDER BY \"ID\""_s, database);
        command.replaceInStrings(u"BOOK"_s, book).replaceInStrings(u"FILE"_s, m_file);
        command.replaceInStrings(
            u"CSV"_s, csvFile(u"nuovi.csv"_s, "Cognone e nome o denominazione,Fax\r\nNuovo,06 1\r\n"));
        QString output;
        QCOMPARE(vinzalDb(command, &output), 1);
        QVERIFY2(output.contains(u"«Fax» è di tipo «character»"_s) &&
                     output.contains(u"non è stato scritto nulla"_s),
                 qPrintable(output));
        QCOMPARE(m_server.query(u"SELECT * FROM \"Nomelia\" ORDER BY \"ID\""_s, database), before);
    }

    void aPersonWithASchemaOfTheirOwnOpensTheBook()
    {
        // The usual search_path is "$user", public: a person whose role has a schema of its own finds
        // the book's table in public, as psql does. The columns and indexes must be looked up where
        // the table was found, not in current_schema().
        const QString book = newBook(u"schemi"_s);
        QVERIFY(
            m_server.exec(u"CREATE ROLE mario LOGIN; GRANT SELECT, INSERT, UPDATE ON \"Nomelia\" TO mario; "
                          u"CREATE SCHEMA mario AUTHORIZATION mario;"_s,
                          u"schemi"_s));
        const QString asMario = m_server.uri(u"mario"_s, u"schemi"_s);
        RecordNavigator navigator;
        navigator.setDatabaseName(asMario);
        const Status opened = navigator.open();
        QVERIFY2(opened, qPrintable(opened ? QString() : opened.error().fullText()));
        QString output;
        QCOMPARE(vinzalDb({u"check"_s, asMario}, &output), 0);
    }

    void aSaveAfterTheBookWasReplacedDoesNotLandOnAnotherContact()
    {
        // On a file, a book replaced by "vinzal-db copy --force" while the card is open makes the
        // next save refused (Connection::stillTheFileOpened). On a server the same command empties the
        // table and fills it again: the ID the card holds now names another person, and a field that
        // was empty in both is written into that person's contact.
        const QString book = newBook(u"sostituita"_s);
        const QString other = m_dir.filePath(u"altra.mdb"_s);
        QList<Person> rows;
        for (int i = 1; i <= 5; ++i)
            rows.append(Person{{nome, u"Altra persona %1"_s.arg(i)}});
        makeAddressBook(other, rows);

        RecordNavigator navigator;
        navigator.setDatabaseName(book);
        QVERIFY(navigator.open());
        TextFields fields(navigator);
        QVERIFY(navigator.moveFirst());
        QCOMPARE(fields[nome].boundText(), u"Contatto 1"_s);
        QVERIFY(navigator.edit());
        fields[note].type(u"richiamare Contatto 1"_s);
        QCOMPARE(vinzalDb({u"copy"_s, u"--force"_s, other, book}), 0);
        const Status saved = navigator.update();
        const QStringList stored = m_server.query(
            u"SELECT \"Cognone e nome o denominazione\" FROM \"Nomelia\" WHERE \"Osservazioni\" IS NOT NULL"_s,
            u"sostituita"_s);
        QVERIFY2(!saved && stored.join(QString()).isEmpty(),
                 qPrintable(u"the note for Contatto 1 was saved on: "_s + stored.join(u", "_s)));
        QCOMPARE(fields[note].boundText(), u"richiamare Contatto 1"_s); // what was typed stays
        // No, then AGGIORNA: the new book is open, and writes to it are stored.
        QVERIFY(navigator.cancelUpdate());
        QVERIFY(navigator.refresh());
        QVERIFY(navigator.moveFirst());
        QCOMPARE(fields[nome].boundText(), u"Altra persona 1"_s);
        QVERIFY(navigator.edit());
        fields[note].type(u"nuova nota"_s);
        QVERIFY(navigator.update());
        QCOMPARE(
            m_server.query(u"SELECT \"Osservazioni\" FROM \"Nomelia\" WHERE \"ID\" = 1"_s, u"sostituita"_s),
            QStringList{u"nuova nota"_s});
    }

    void aSearchAfterARestartConnectsAgain()
    {
        // After a restart the next action connects again (Connection::ready). Choosing an index, the
        // first step of a search on the card, reads the index's definition straight from the database:
        // its failure must count as a lost connection too, or every later search fails the same way.
        const QString book = newBook(u"ricerca"_s);
        RecordNavigator navigator;
        navigator.setDatabaseName(book);
        QVERIFY(navigator.open());
        QVERIFY(navigator.moveFirst());
        QVERIFY(m_server.restart());
        const Status first = navigator.setIndex(nome);
        const Status second = navigator.setIndex(nome);
        const Status third = navigator.setIndex(nome);
        QVERIFY2(second || third, qPrintable(third ? QString() : third.error().fullText()));
        QVERIFY2(first || first.error().kind == StoreError::Kind::Disconnected,
                 qPrintable(first.error().fullText()));
    }

    void aPersonWithoutTheRightToReadIsToldSo()
    {
        // information_schema lists only the columns a role may use: to a role that may not read the
        // table, the book looks missing, and the advice is to make a new one.
        const QString book = newBook(u"vietata"_s);
        QVERIFY(m_server.exec(u"CREATE ROLE ospite LOGIN"_s, u"vietata"_s));
        RecordNavigator navigator;
        navigator.setDatabaseName(m_server.uri(u"ospite"_s, u"vietata"_s));
        const Status opened = navigator.open();
        QVERIFY(!opened);
        QVERIFY2(opened.error().kind != StoreError::Kind::TableMissing &&
                     !opened.error().message.contains(u"vinzal-db create"_s),
                 qPrintable(opened.error().fullText()));
    }

    void aRowNotReadAfterARestartIsNotShownEmpty()
    {
        // The table view has the whole list; the server restarts; a page not read yet comes into view.
        // Its rows must show their contacts (read again once connected) or the failure must be told:
        // a blank row with no word looks like a contact whose fields were wiped.
        QVERIFY(m_server.createDatabase(u"tabella"_s));
        const QString book = m_server.uri(u"vinzal"_s, u"tabella"_s);
        QCOMPARE(vinzalDb({u"create"_s, book}), 0);
        QVERIFY(m_server.exec(u"INSERT INTO \"Nomelia\" (\"Cognone e nome o denominazione\") "
                              u"SELECT 'Nome ' || g FROM generate_series(1, 300) g"_s,
                              u"tabella"_s));
        ScriptedDialogs& dialogs = ScriptedDialogs::install();
        Card card{Card::Book(book)};
        BoundGrid* grid = openTableView(card);
        QVERIFY(grid);
        QTRY_COMPARE(grid->model()->rowCount(), 300);
        QVERIFY(m_server.restart());
        const QString shown = grid->model()->index(200, contacts::fieldPosition(nome)).data().toString();
        QVERIFY2(shown == u"Nome 201"_s || !dialogs.shown.isEmpty(),
                 "row 201 was shown empty after the restart, and nothing was said");
        deleteTableViews();
    }

    void closingTheTableDoesNotWaitForAServerThatDoesNotAnswer()
    {
        // The list of a large book is read on a thread of its own; if its server stops answering (a
        // network fault, a server that hangs), closing the table view must not freeze the program
        // until the server comes back.
        QVERIFY(m_server.createDatabase(u"sospesa"_s));
        const QString book = m_server.uri(u"vinzal"_s, u"sospesa"_s);
        QCOMPARE(vinzalDb({u"create"_s, book}), 0);
        QVERIFY(m_server.exec(u"INSERT INTO \"Nomelia\" (\"Cognone e nome o denominazione\") "
                              u"SELECT 'Nome ' || g FROM generate_series(1, 300) g; "
                              u"DELETE FROM \"Nomelia\" WHERE \"ID\" % 10 = 0"_s,
                              u"sospesa"_s));
        ScriptedDialogs::install();
        Card card{Card::Book(book)};
        Dynaset::holdListsForTesting(Dynaset::Hold::WhileReading);
        card.click(u"Command17"_s);
        // The reader's connection is the one inside a transaction, held after its first query.
        QString pid;
        for (int i = 0; i < 200 && pid.isEmpty(); ++i) {
            const QStringList found = m_server.query(
                u"SELECT pid FROM pg_stat_activity WHERE datname = 'sospesa' AND state = 'idle in transaction'"_s,
                u"sospesa"_s);
            if (!found.isEmpty() && !found.first().isEmpty())
                pid = found.first();
            else
                QTest::qWait(50);
        }
        QVERIFY(!pid.isEmpty());
        ::kill(pid.toInt(), SIGSTOP); // the server stops answering this connection
        std::atomic<bool> resumed{false};
        std::thread watchdog([&] {
            std::this_thread::sleep_for(std::chrono::seconds(15));
            resumed = true;
            ::kill(pid.toInt(), SIGCONT);
        });
        Dynaset::holdListsForTesting(Dynaset::Hold::Nowhere);
        QTest::qWait(200);
        deleteTableViews();
        const bool waited = resumed;
        watchdog.join();
        QVERIFY2(!waited, "closing the table view waited for the server to answer again");
    }
};

QTEST_MAIN(TestServerFaults)
#include "test_server_faults.moc"
