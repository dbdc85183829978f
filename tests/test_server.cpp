// The same store on a PostgreSQL server as on a file, on one private server of the test's own: the
// same rows on both engines, what several people at once do to one server book, its roles, its
// restarts, and secrets that are never shown. Many cases are faults found by attacking it.
#include "bound_grid.h"
#include "contact_table.h"
#include "dynaset.h"
#include "engine.h"
#include "form1.h"
#include "gui_support.h"
#include "italian_order.h"
#include "private_server.h"
#include "test_support.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

using namespace Qt::StringLiterals;
using namespace vinzal;
using namespace vinzal::test;

namespace {

const QString& nome = nameField;
const QString citta = u"Città"_s;
const QString note = u"Osservazioni"_s;

QString seekResult(const QString& book, const QString& index, const QString& text)
{
    Navigator b(book);
    if (!b->setIndex(index) || !b->seek(u">="_s, text))
        return u"failed"_s;
    return b->noMatch() ? u"no match"_s : b.shown(contacts::idField());
}

QList<Person> sampleContacts()
{
    QList<Person> rows;
    const QStringList names{u"Zucchi"_s,    u"Èrcoli"_s,  u"ERCOLI"_s,       u"Ercoli"_s, u"Eco"_s,
                            u"Niccolosi"_s, u"Niccolò"_s, u"Forlimpopoli"_s, u"Forlì"_s,  u"Ésposito"_s,
                            u"d'Àrco"_s,    u"Çelik"_s,   u"Muñoz"_s,        u"Über"_s,   u"über"_s};
    const QStringList towns{u"Forlì"_s, u"Cantù"_s, u""_s, u"Forlimpopoli"_s, u"Canicattì"_s};
    for (qsizetype i = 0; i < names.size(); ++i) {
        Person c{{nome, names[i]}, {u"Genere"_s, i % 3 == 0 ? u"Lavoro"_s : u"Altro"_s}};
        if (i % 4 != 3) // some NULL towns, which come first
            c.append({citta, towns[i % towns.size()]});
        // Remarks far longer than a server's index entry may be; they differ early enough to keep
        // one order on both engines.
        c.append({note, QString::number(i % 5) + u"riga uno\r\nriga «due» 'tre' \"quattro\"\tß😀"_s +
                            QString(2000, QChar(u'è'))});
        rows.append(c);
    }
    rows.append(Person{}); // a row with every field NULL
    return rows;
}

// What an office makes for its server: a certificate authority of its own (ca.crt), and the server's
// certificate for 127.0.0.1 signed by it (server.crt, server.key); and another authority, other.crt.
bool makeCertificates(const QString& folder)
{
    QFile extensions(folder + u"/server.ext"_s);
    if (!extensions.open(QIODevice::WriteOnly) || extensions.write("subjectAltName = IP:127.0.0.1\n") <= 0)
        return false;
    extensions.close();
    const QStringList newKey{u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s, u"ec_paramgen_curve:prime256v1"_s,
                             u"-nodes"_s};
    const auto made = [&](const QString& name, const QString& subject, bool signedByCa) {
        QStringList request{u"req"_s, u"-subj"_s, subject, u"-keyout"_s, name + u".key"_s};
        request += signedByCa ? QStringList{u"-out"_s, name + u".csr"_s}
                              : QStringList{u"-x509"_s, u"-days"_s, u"2"_s, u"-out"_s, name + u".crt"_s};
        return run(u"openssl"_s, request + newKey, folder).code == 0 &&
               (!signedByCa || run(u"openssl"_s,
                                   {u"x509"_s, u"-req"_s, u"-days"_s, u"2"_s, u"-in"_s, name + u".csr"_s,
                                    u"-CA"_s, u"ca.crt"_s, u"-CAkey"_s, u"ca.key"_s, u"-CAcreateserial"_s,
                                    u"-extfile"_s, u"server.ext"_s, u"-out"_s, name + u".crt"_s},
                                   folder)
                                       .code == 0);
    };
    return made(u"ca"_s, u"/CN=Ufficio"_s, false) && made(u"other"_s, u"/CN=Altra"_s, false) &&
           made(u"server"_s, u"/CN=127.0.0.1"_s, true);
}

} // namespace

class TestServer : public QObject
{
    Q_OBJECT

    PrivateServer m_server;
    QTemporaryDir m_dir;
    QString m_file;                             // the same rows as the server's "vinzal" database
    QString m_book;                             // the server book
    std::unique_ptr<PrivateServer> m_tlsServer; // on the loopback, with TLS
    QTemporaryDir m_tlsHome;                    // HOME, with ~/.postgresql/root.crt

    int vinzalDb(const QStringList& arguments, QString* output = nullptr)
    {
        return test::vinzalDb(arguments, m_dir.path(), output);
    }
    // A database `name` holding the sample rows (or, with `empty`, an empty book).
    QString newBook(const QString& name, bool empty = false)
    {
        if (!m_server.createDatabase(name))
            qFatal("createdb: %s", qPrintable(m_server.errorString()));
        const QString book = m_server.uri(u"vinzal"_s, name);
        if (vinzalDb(empty ? QStringList{u"create"_s, book} : QStringList{u"copy"_s, m_file, book}) != 0)
            qFatal("cannot fill %s", qPrintable(name));
        return book;
    }
    QStringList sql(const QString& database, const QString& statement)
    {
        return m_server.query(statement, database);
    }
    // A CSV file in the test's folder holding `content`, for vinzal-db to import.
    QString csvFile(const QString& name, const QByteArray& content)
    {
        QFile csv(m_dir.filePath(name));
        if (!csv.open(QIODevice::WriteOnly) || csv.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(name));
        return csv.fileName();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        m_file = m_dir.filePath(u"Vinzal.mdb"_s);
        makeAddressBook(m_file, sampleContacts());
        m_book = m_server.uri();
        QString output;
        QCOMPARE(vinzalDb({u"copy"_s, m_file, m_book}, &output), 0);
        QVERIFY2(output.contains(u"Copiati 16 contatti"_s), qPrintable(output));
    }

    void sameOrderAndSeeksOnBothEngines()
    {
        for (const QString& index : {QString(), nome, citta, u"Genere"_s, note}) {
            Navigator onFile(m_file), onServer(m_book);
            const QStringList order = walk(onFile, contacts::idField(), index);
            QCOMPARE(order.size(), 16);
            QCOMPARE(walk(onServer, contacts::idField(), index), order);
        }
        // Searched texts longer than a server's key, and characters outside the BMP at its cut.
        const QString remark = u"riga uno\r\nriga «due» 'tre' \"quattro\"\tß😀"_s + QString(2000, QChar(u'è'));
        for (const QString& text :
             {u"e"_s, u"èrcoli"_s, u"ERCOLI"_s, u"niccolo"_s, u"forli"_s, u"über"_s, u"zz"_s, u""_s, u"d'a"_s,
              u"ÇE"_s, u"2"_s + remark, u"3"_s + remark.left(400), u"1"_s + u"😀"_s.repeated(300), u"4riga"_s})
            for (const QString& index : {nome, citta, note})
                QCOMPARE(seekResult(m_book, index, text), seekResult(m_file, index, text));
        QCOMPARE(order::key(u"😀"_s.repeated(400), order::Key::Folded, Engine::Postgres).size(), 600);
    }

    // The README's office recipe, as written: its SQL run line by line on a database made as it says,
    // the book made by the command it gives; then a writer imports (the duplicate check needs no
    // right beyond the table's), and a reader is refused, told which right is missing.
    void theOfficeRecipeAsWritten()
    {
        QString text = QString::fromUtf8(fileBytes(QStringLiteral(VINZAL_SOURCE_DIR "/README.md")));
        text = text.mid(text.indexOf(u"## Una rubrica per tutto l'ufficio"_s));
        text = text.left(text.indexOf(u"\n## "_s, 10));
        QVERIFY(text.contains(u"sudo -u postgres createuser --pwprompt rubrica_admin\n"
                              u"sudo -u postgres createdb --owner=rubrica_admin rubrica\n"_s));
        QVERIFY(
            m_server.exec(u"CREATE ROLE rubrica_admin LOGIN; CREATE DATABASE rubrica OWNER rubrica_admin"_s));
        QStringList blocks;
        for (qsizetype at = text.indexOf(u"```sql\n"_s); at >= 0; at = text.indexOf(u"```sql\n"_s, at + 1))
            blocks.append(text.mid(at + 7, text.indexOf(u"```"_s, at + 7) - at - 7));
        QCOMPARE(blocks.size(), 2);
        const auto runBlock = [&](const QString& block) {
            for (const QString& line : block.split(u'\n', Qt::SkipEmptyParts))
                if (!line.startsWith(u"\\password"_s)) // asks for a password at the terminal
                    QVERIFY2(m_server.exec(line, u"rubrica"_s), qPrintable(line + m_server.errorString()));
        };
        runBlock(blocks[0]);
        QVERIFY(text.contains(
            u"vinzal-db create \"postgresql://rubrica_admin@server/rubrica?sslmode=verify-full\""_s));
        QString output;
        QCOMPARE(vinzalDb({u"create"_s, m_server.uri(u"rubrica_admin"_s, u"rubrica"_s)}, &output), 0);
        runBlock(blocks[1]);
        const QString csv =
            csvFile(u"ufficio.csv"_s, "Cognone e nome o denominazione,Telefonino\r\nRossi Mario,333 1\r\n");
        const QString asMario = m_server.uri(u"mario"_s, u"rubrica"_s),
                      asAnna = m_server.uri(u"anna"_s, u"rubrica"_s);
        QVERIFY2(vinzalDb({u"import"_s, u"--csv"_s, csv, asMario}, &output) == 0, qPrintable(output));
        QVERIFY2(vinzalDb({u"import"_s, u"--csv"_s, csv, asMario}, &output) == 0 &&
                     output.contains(u"Saltato 1 contatto"_s),
                 qPrintable(output));
        QCOMPARE(vinzalDb({u"import"_s, u"--csv"_s, csv, asAnna, u"--keep-duplicates"_s}, &output), 1);
        QVERIFY2(output.contains(u"permesso"_s) && output.contains(u"tabella «Nomelia»"_s),
                 qPrintable(output));
        QCOMPARE(vinzalDb({u"export"_s, u"--csv"_s, m_dir.filePath(u"anna.csv"_s), asAnna}, &output), 0);
        // A writer merges duplicates and undoes it with the rights granted, none to create tables;
        // a reader lists them.
        const QString twin =
            csvFile(u"gemello.csv"_s, "Cognone e nome o denominazione,Telefonino\r\nROSSI MARIO,333 1\r\n");
        QVERIFY2(vinzalDb({u"import"_s, u"--csv"_s, twin, asMario}, &output) == 0, qPrintable(output));
        QVERIFY2(vinzalDb({u"duplicates"_s, asAnna}, &output) == 0, qPrintable(output));
        QVERIFY2(vinzalDb({u"merge"_s, asMario, u"1"_s, u"2"_s}, &output) == 0, qPrintable(output));
        QVERIFY2(vinzalDb({u"unmerge"_s, asMario, u"2"_s}, &output) == 0, qPrintable(output));
        QCOMPARE(sql(u"rubrica"_s, u"SELECT count(*) FROM \"Nomelia\""_s), QStringList{u"2"_s});
    }

    // check, import, export and copy on server books: a book that holds contacts is replaced only
    // with --force, the IDs stay and the identity goes on after them; only a UTF-8 database holds
    // every text (in LATIN1 the euro of an Italian note is refused as such); in SQL_ASCII the server
    // would compare bytes, and check must say the book is not sound; a missing book is reported.
    void vinzalDbWorksOnServerBooks()
    {
        QString output;
        QCOMPARE(vinzalDb({u"check"_s, m_book}, &output), 0);
        QVERIFY2(output.contains(u"integra"_s), qPrintable(output));
        const QString other = newBook(u"altra"_s);
        QCOMPARE(vinzalDb({u"copy"_s, m_file, other}, &output), 1);
        QVERIFY2(output.contains(u"--force"_s), qPrintable(output));
        QCOMPARE(sql(u"altra"_s, u"SELECT count(*) FROM \"Nomelia\""_s), QStringList{u"16"_s});
        // A book with a gap in its IDs (as an Access file has them) onto another.
        m_server.exec(u"DELETE FROM \"Nomelia\" WHERE \"ID\" = 3"_s, u"altra"_s);
        const QString gap = newBook(u"lacuna"_s);
        QCOMPARE(vinzalDb({u"copy"_s, u"--force"_s, other, gap}), 0);
        QCOMPARE(vinzalDb({u"check"_s, gap}), 0); // the kept table's indexes made again after the rows
        QCOMPARE(sql(u"lacuna"_s, u"SELECT string_agg(\"ID\"::text, ',' ORDER BY \"ID\") FROM \"Nomelia\""_s),
                 QStringList{u"1,2,4,5,6,7,8,9,10,11,12,13,14,15,16"_s});
        Navigator added(gap);
        QVERIFY(added->addNew());
        added.fields[nome].type(u"Nuovo"_s);
        QVERIFY(added->update());
        QCOMPARE(sql(u"lacuna"_s,
                     u"SELECT \"ID\" FROM \"Nomelia\" WHERE \"Cognone e nome o denominazione\" = 'Nuovo'"_s),
                 QStringList{u"17"_s});

        QVERIFY(
            m_server.exec(u"CREATE DATABASE latino ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C' "
                          u"TEMPLATE template0; CREATE DATABASE ascii ENCODING 'SQL_ASCII' LC_COLLATE 'C' "
                          u"LC_CTYPE 'C' TEMPLATE template0"_s));
        const QString latin = m_server.uri(u"vinzal"_s, u"latino"_s),
                      ascii = m_server.uri(u"vinzal"_s, u"ascii"_s);
        QCOMPARE(vinzalDb({u"copy"_s, m_file, latin}, &output), 1);
        QVERIFY2(output.contains(u"UTF8"_s), qPrintable(output));
        if (vinzalDb({u"create"_s, latin}, &output) == 0) {
            const QString euro =
                csvFile(u"euro.csv"_s, "Cognone e nome o denominazione,Osservazioni\nRossi,5 \xE2\x82\xAC\n");
            QCOMPARE(vinzalDb({u"import"_s, u"--csv"_s, euro, latin}, &output), 1);
            QVERIFY2(!output.contains(u"nullo"_s), qPrintable(output));
        }
        if (vinzalDb({u"create"_s, ascii}, &output) == 0)
            QCOMPARE(vinzalDb({u"check"_s, ascii}, &output), 1);
        else
            QVERIFY2(output.contains(u"UTF"_s), qPrintable(output));

        const QString empty = newBook(u"vuota"_s, true);
        m_server.exec(u"DROP TABLE \"Nomelia\""_s, u"vuota"_s);
        QCOMPARE(vinzalDb({u"check"_s, empty}, &output), 1);
        QVERIFY2(output.contains(u"manca la tabella"_s), qPrintable(output));
    }

    // A service of pg_service.conf names the book.
    void servicesNameTheBook()
    {
        const QString services =
            csvFile(u"pg_service.conf"_s, "[ufficio]\nhost=" + QFile::encodeName(m_server.socketDir()) +
                                              "\ndbname=vinzal\nuser=vinzal\n");
        qputenv("PGSERVICEFILE", QFile::encodeName(services));
        Navigator byService(u"service=ufficio"_s), byFile(m_file);
        QCOMPARE(walk(byService, contacts::idField(), nome), walk(byFile, contacts::idField(), nome));
        QString output;
        QCOMPARE(vinzalDb({u"check"_s, u"service=ufficio"_s}, &output), 0);
        qunsetenv("PGSERVICEFILE");
    }

    // What a role may not do is said in the terms of its rights: a reader is refused its first
    // write (the typed text kept); a role that may not read is not told the book is missing; a role
    // with a schema of its own finds the book's table in public, as psql does; another person's
    // open transaction on a row makes a write say the book is busy rather than wait for it.
    void rolesAndOtherPeople()
    {
        const QString book = newBook(u"ruoli"_s);
        QVERIFY(m_server.exec(u"CREATE ROLE lettore LOGIN; GRANT SELECT ON \"Nomelia\" TO lettore; "
                              u"CREATE ROLE ospite LOGIN; CREATE ROLE persona LOGIN; "
                              u"GRANT SELECT, INSERT, UPDATE ON \"Nomelia\" TO persona; "
                              u"CREATE SCHEMA persona AUTHORIZATION persona;"_s,
                              u"ruoli"_s));
        Navigator reader(m_server.uri(u"lettore"_s, u"ruoli"_s));
        QVERIFY(reader->moveFirst() && reader->edit());
        reader.fields[nome].type(u"Vietato"_s);
        const Status refused = reader->update();
        QVERIFY(!refused);
        QCOMPARE(refused.error().kind, StoreError::Kind::ReadOnly);
        QVERIFY2(refused.error().message.contains(u"permesso"_s), qPrintable(refused.error().message));
        QCOMPARE(reader.shown(nome), u"Vietato"_s);
        QVERIFY(reader->cancelUpdate() && reader->addNew()); // the user answers No, then adds
        reader.fields[nome].type(u"Nuovo"_s);
        QCOMPARE(reader->update().error().kind, StoreError::Kind::ReadOnly);

        RecordNavigator guest;
        guest.setDatabaseName(m_server.uri(u"ospite"_s, u"ruoli"_s));
        const Status opened = guest.open();
        QVERIFY(!opened);
        QVERIFY2(opened.error().kind != StoreError::Kind::TableMissing &&
                     !opened.error().message.contains(u"vinzal-db create"_s),
                 qPrintable(opened.error().fullText()));
        Navigator mario(m_server.uri(u"persona"_s, u"ruoli"_s));
        QCOMPARE(vinzalDb({u"check"_s, m_server.uri(u"persona"_s, u"ruoli"_s)}), 0);

        // Another person's session changes contact 1 and keeps its transaction, and the row's lock.
        QProcess other;
        other.start(u"psql"_s,
                    {u"-h"_s, m_server.socketDir(), u"-U"_s, u"vinzal"_s, u"-d"_s, u"ruoli"_s, u"-c"_s,
                     u"BEGIN"_s, u"-c"_s, u"UPDATE \"Nomelia\" SET \"Fax\" = \"Fax\" WHERE \"ID\" = 1"_s,
                     u"-c"_s, u"SELECT pg_sleep(20)"_s});
        QTRY_COMPARE_WITH_TIMEOUT(
            sql(u"ruoli"_s, u"SELECT count(*) FROM pg_stat_activity WHERE query LIKE 'SELECT pg_sleep%'"_s),
            QStringList{u"1"_s}, 10000);
        QVERIFY(mario->moveFirst() && mario->edit());
        mario.fields[note].type(u"scritto mentre un altro tiene la riga"_s);
        const Status written = mario->update();
        QVERIFY2(!written, "the write waited for the other transaction to end instead of reporting it");
        QCOMPARE(written.error().kind, StoreError::Kind::Busy);
        QCOMPARE(mario.shown(note), u"scritto mentre un altro tiene la riga"_s);
        // vinzal-db as well: import and copy --force lock the whole table.
        QString output;
        const QString csv = csvFile(u"uno.csv"_s, "Cognone e nome o denominazione\nNuovo\n");
        QCOMPARE(vinzalDb({u"import"_s, u"--csv"_s, csv, book}, &output), 1);
        QVERIFY2(output.contains(u"occupata"_s), qPrintable(output));
        other.kill();
        other.waitForFinished();

        // A statement stopped by the server's own time limit is said as such, not as a busy book.
        QVERIFY(m_server.exec(u"CREATE FUNCTION lento() RETURNS trigger LANGUAGE plpgsql AS "
                              u"$$ BEGIN PERFORM pg_sleep(3); RETURN NEW; END $$; CREATE TRIGGER lento "
                              u"BEFORE UPDATE ON \"Nomelia\" FOR EACH ROW EXECUTE FUNCTION lento(); "
                              u"CREATE ROLE paziente LOGIN IN ROLE persona; "
                              u"ALTER ROLE paziente SET statement_timeout = '300ms'"_s,
                              u"ruoli"_s));
        Navigator slow(m_server.uri(u"paziente"_s, u"ruoli"_s));
        QVERIFY(slow->moveFirst() && slow->moveNext() && slow->edit());
        slow.fields[note].type(u"troppo lento"_s);
        const Status stopped = slow->update();
        QVERIFY(!stopped);
        QVERIFY2(stopped.error().kind != StoreError::Kind::Busy &&
                     stopped.error().message.contains(u"statement_timeout"_s),
                 qPrintable(stopped.error().fullText()));
        QCOMPARE(slow.shown(note), u"troppo lento"_s);
    }

    // A password is never shown, in whichever form the book is given (data/passwords.txt): no
    // message of the store nor of vinzal-db holds it.
    void passwordsAreNeverShown_data()
    {
        QTest::addColumn<QString>("book");
        for (const QStringList& row : tableRows(QFINDTESTDATA("data/passwords.txt")))
            QTest::newRow(qPrintable(row[0])) << row[1];
    }

    void passwordsAreNeverShown()
    {
        QFETCH(QString, book);
        book.replace(u"SOCKET"_s, QString::fromLatin1(QUrl::toPercentEncoding(m_server.socketDir())));
        QVERIFY2(!shownBook(book).contains(u"Segreto"_s), qPrintable(shownBook(book)));
        if (isServerBook(book) && book.contains(u"server"_s))
            return; // a host that is not there
        const auto before = snapshot(m_dir.path());
        RecordNavigator navigator;
        navigator.setDatabaseName(book);
        const Status opened = navigator.open();
        QVERIFY(!opened);
        QVERIFY2(!opened.error().fullText().contains(u"Segreto"_s), qPrintable(opened.error().fullText()));
        const Status added = navigator.addNew(); // AGGIUNGI on the book that did not open
        QVERIFY2(!added.error().fullText().contains(u"Segreto"_s), qPrintable(added.error().fullText()));
        QList<QStringList> commands{{u"create"_s, book}, {u"demo"_s, book}, {u"check"_s, book}};
        if (isServerBook(book))
            commands += {{u"import"_s, u"--csv"_s, book, m_file}, {u"export"_s, u"--csv"_s, book, m_file}};
        for (const QStringList& command : commands) {
            QString output;
            QVERIFY2(vinzalDb(command, &output) != 0, qPrintable(command.first()));
            QVERIFY2(!output.contains(u"Segreto"_s), qPrintable(output));
        }
        QCOMPARE(snapshot(m_dir.path()), before);
    }

    void passwordsAndTheirFiles()
    {
        QCOMPARE(shownBook(u"postgresql://anna:s3greta@server/rubrica?sslmode=require&password=altra"_s),
                 u"user=anna dbname=rubrica host=server sslmode=require"_s);
        QCOMPARE(shownBook(u"host=server password='a b\\'c' dbname=rubrica"_s),
                 u"dbname=rubrica host=server"_s);
        QCOMPARE(shownBook(u"/tmp/Vinzal.mdb"_s), u"/tmp/Vinzal.mdb"_s);
        QVERIFY(isServerBook(u"password=Segreto dbname=vinzal user=vinzal host="_s + m_server.socketDir()));
        // Plainly a path, the name is made as given, and still not printed.
        QString output;
        QCOMPARE(vinzalDb({u"create"_s, u"./sslmod=require password=Segreto"_s}, &output), 0);
        QVERIFY2(!output.contains(u"Segreto"_s), qPrintable(output));
        QVERIFY(QFile::remove(m_dir.filePath(u"sslmod=require password=Segreto"_s)));
        // A wrong password points to the password file; the right one is read from it.
        RecordNavigator wrong;
        wrong.setDatabaseName(m_server.uri(PrivateServer::passwordUser)
                                  .replace(u"postgresql://"_s, u"postgresql://pwuser:sbagliata@"_s));
        QVERIFY(wrong.open().error().message.contains(u"pgpass"_s));
        const QString pgpass =
            csvFile(u"pgpass"_s, "*:*:*:pwuser:" + PrivateServer::password.toUtf8() + "\n");
        QFile::setPermissions(pgpass, QFile::ReadOwner | QFile::WriteOwner);
        qputenv("PGPASSFILE", QFile::encodeName(pgpass));
        m_server.exec(u"GRANT SELECT ON \"Nomelia\" TO pwuser"_s);
        Navigator withFile(m_server.uri(PrivateServer::passwordUser));
        QVERIFY(withFile->moveFirst());
        qunsetenv("PGPASSFILE");
    }

    // An office's server on the network, reached over TCP with sslmode=verify-full: the server's
    // certificate must be signed by the authority the client trusts (sslrootcert, or by default
    // ~/.postgresql/root.crt) and name the host the client asked for.
    void tlsWithTheOfficesOwnAuthority_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("authority"); // sslrootcert; none: ~/.postgresql/root.crt
        QTest::addColumn<int>("code");
        QTest::newRow("the office's authority") << u"127.0.0.1"_s << u"ca.crt"_s << 0;
        QTest::newRow("~/.postgresql/root.crt") << u"127.0.0.1"_s << QString() << 0;
        QTest::newRow("another authority") << u"127.0.0.1"_s << u"other.crt"_s << 1;
        QTest::newRow("a host the certificate does not name") << u"localhost"_s << u"ca.crt"_s << 1;
    }

    void tlsWithTheOfficesOwnAuthority()
    {
        QFETCH(QString, host);
        QFETCH(QString, authority);
        QFETCH(int, code);
        const QString certificates = m_tlsHome.filePath(u".postgresql"_s);
        if (!m_tlsServer) {
            QVERIFY(QDir().mkpath(certificates) && makeCertificates(certificates));
            QVERIFY(QFile::copy(certificates + u"/ca.crt"_s, certificates + u"/root.crt"_s));
            m_tlsServer = std::make_unique<PrivateServer>();
            m_tlsServer->listenOnLoopbackWithTls(certificates + u"/server.crt"_s,
                                                 certificates + u"/server.key"_s);
            QVERIFY2(m_tlsServer->start(), qPrintable(m_tlsServer->errorString()));
            QCOMPARE(vinzalDb({u"create"_s, m_tlsServer->uri()}), 0);
        }
        const QByteArray home = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(m_tlsHome.path()));
        QString book =
            u"host=%1 port=%2 dbname=vinzal user=vinzal sslmode=verify-full"_s.arg(host, m_tlsServer->port());
        if (!authority.isEmpty())
            book += u" sslrootcert="_s + certificates + u'/' + authority;
        QString output;
        const int exitCode = vinzalDb({u"check"_s, book}, &output);
        qputenv("HOME", home);
        QVERIFY2(exitCode == code, qPrintable(output));
        QVERIFY2(output.contains(code == 0 ? u"integra"_s : u"certificat"_s), qPrintable(output));
    }

    // The connection cut while a merge waits for a row another person holds: the server has rolled
    // the merge back, and nothing of it may go on over a new connection. The book stays as it was.
    void aConnectionCutInsideAMergeChangesNothing()
    {
        const QString book = newBook(u"taglio"_s, true);
        QVERIFY(m_server.exec(u"INSERT INTO \"Nomelia\" (\"Cognone e nome o denominazione\", \"Fax\") "
                              u"VALUES ('Rossi Mario', '1'), ('ROSSI MARIO', '2')"_s,
                              u"taglio"_s));
        const QStringList before =
            sql(u"taglio"_s, u"SELECT string_agg(\"ID\" || \"Fax\", ',') FROM \"Nomelia\""_s);
        QProcess holder;
        holder.start(u"psql"_s,
                     {u"-h"_s, m_server.socketDir(), u"-U"_s, u"vinzal"_s, u"-d"_s, u"taglio"_s, u"-c"_s,
                      u"BEGIN"_s, u"-c"_s, u"UPDATE \"Nomelia\" SET \"Fax\" = \"Fax\" WHERE \"ID\" = 2"_s,
                      u"-c"_s, u"SELECT pg_sleep(2.5)"_s, u"-c"_s, u"COMMIT"_s});
        QTRY_COMPARE_WITH_TIMEOUT(
            sql(u"taglio"_s, u"SELECT count(*) FROM pg_stat_activity WHERE query LIKE 'SELECT pg_sleep%'"_s),
            QStringList{u"1"_s}, 10000);
        QProcess merge;
        merge.start(QStringLiteral(VINZAL_DB), {u"merge"_s, book, u"1"_s, u"2"_s, u"--force"_s});
        QTRY_COMPARE_WITH_TIMEOUT(sql(u"taglio"_s,
                                      u"SELECT count(*) FROM pg_stat_activity WHERE "
                                      u"wait_event_type = 'Lock' AND query LIKE '%FOR UPDATE%'"_s),
                                  QStringList{u"1"_s}, 10000);
        QVERIFY(m_server.exec(u"SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                              u"wait_event_type = 'Lock' AND query LIKE '%FOR UPDATE%'"_s,
                              u"taglio"_s));
        QVERIFY(merge.waitForFinished(20000));
        const QString said = QString::fromUtf8(merge.readAllStandardError());
        QVERIFY2(merge.exitCode() == 1 && said.contains(u"interrotto"_s), qPrintable(said));
        QVERIFY(holder.waitForFinished(20000));
        QCOMPARE(sql(u"taglio"_s, u"SELECT string_agg(\"ID\" || \"Fax\", ',') FROM \"Nomelia\""_s), before);
        QCOMPARE(sql(u"taglio"_s, u"SELECT count(*) FROM \"VinzalUniti\""_s), QStringList{u"0"_s});
    }

    // After a restart a write in progress is reported as a lost connection with the typed text kept,
    // and the next action connects again: a retried save, a move, choosing an index for a search
    // (which reads the index's definition), a page of the table view not read yet (shown with its
    // contacts, or the failure told: a blank row looks like a contact whose fields were wiped).
    void aRestartedServerIsReportedAndReconnected()
    {
        const QString book = newBook(u"riavvio"_s);
        QVERIFY(m_server.exec(u"INSERT INTO \"Nomelia\" (\"Cognone e nome o denominazione\") "
                              u"SELECT 'Nome ' || g FROM generate_series(1, 300) g"_s,
                              u"riavvio"_s));
        Navigator b(book);
        QVERIFY(b->setIndex(nome) && b->moveFirst() && b->edit());
        b.fields[note].type(u"scritto prima del riavvio"_s);
        ScriptedDialogs& dialogs = ScriptedDialogs::install();
        Card card{Card::Book(book)};
        BoundGrid* grid = openTableView(card);
        QVERIFY(grid);
        QTRY_COMPARE(grid->model()->rowCount(), 316);
        QVERIFY2(m_server.restart(), qPrintable(m_server.errorString()));
        const Status lost = b->update();
        QVERIFY(!lost);
        QVERIFY2(lost.error().kind == StoreError::Kind::Disconnected, qPrintable(lost.error().fullText()));
        QCOMPARE(b.shown(note), u"scritto prima del riavvio"_s);
        QVERIFY2(b->update().ok(), "the retry after a restart must store");
        QCOMPARE(
            sql(u"riavvio"_s,
                u"SELECT count(*) FROM \"Nomelia\" WHERE \"Osservazioni\" = 'scritto prima del riavvio'"_s),
            QStringList{u"1"_s});
        const QString shown = grid->model()->index(200, contacts::fieldPosition(nome)).data().toString();
        QVERIFY2(shown == u"Nome 185"_s || !dialogs.shown.isEmpty(),
                 "row 201 was shown empty after the restart, and nothing was said");
        deleteTableViews();

        QVERIFY(m_server.restart());
        QVERIFY(b->moveNext() && b->hasCurrentRow());
        QVERIFY(m_server.restart());
        const Status first = b->setIndex(citta), second = b->setIndex(citta), third = b->setIndex(citta);
        QVERIFY2(second || third, qPrintable(third ? QString() : third.error().fullText()));
        QVERIFY2(first || first.error().kind == StoreError::Kind::Disconnected,
                 qPrintable(first.error().fullText()));
    }

    void theCommandLineSpeaksOfNoWindow()
    {
        // The server goes away in the middle of an import: nothing is written, and vinzal-db, which
        // has no window and does not connect again by itself, must not say otherwise.
        const QString book = newBook(u"caduta"_s);
        QVERIFY(m_server.exec(
            u"CREATE FUNCTION cade() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
            u"PERFORM pg_terminate_backend(pg_backend_pid()); RETURN NEW; END $$; "
            u"CREATE TRIGGER cade BEFORE INSERT ON \"Nomelia\" FOR EACH ROW EXECUTE FUNCTION cade();"_s,
            u"caduta"_s));
        QString output;
        QCOMPARE(vinzalDb({u"import"_s, u"--csv"_s,
                           csvFile(u"due.csv"_s, "Cognone e nome o denominazione\nNuovo\n"), book},
                          &output),
                 1);
        QVERIFY2(output.contains(u"interrotto"_s) && !output.contains(u"finestra"_s) &&
                     output.contains(u"Non è stato scritto nulla"_s),
                 qPrintable(output));
        QCOMPARE(sql(u"caduta"_s, u"SELECT count(*) FROM \"Nomelia\""_s), QStringList{u"16"_s});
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
        const QStringList before = sql(database, u"SELECT * FROM \"Nomelia\" ORDER BY \"ID\""_s);
        command.replaceInStrings(u"BOOK"_s, book).replaceInStrings(u"FILE"_s, m_file);
        command.replaceInStrings(
            u"CSV"_s, csvFile(u"nuovi.csv"_s, "Cognone e nome o denominazione,Fax\r\nNuovo,06 1\r\n"));
        QString output;
        QCOMPARE(vinzalDb(command, &output), 1);
        QVERIFY2(output.contains(u"«Fax» è di tipo «character»"_s) &&
                     output.contains(u"non è stato scritto nulla"_s),
                 qPrintable(output));
        QCOMPARE(sql(database, u"SELECT * FROM \"Nomelia\" ORDER BY \"ID\""_s), before);
    }

    // Into an empty book the owner's import drops the indexes and builds them once after the rows, in
    // its own transaction: a failure leaves them as they were, and the book checks after each run. A
    // role that may write but does not own the table imports with the indexes in place.
    void anImportIntoAnEmptyBookRebuildsTheIndexes()
    {
        QByteArray rows = "Cognone e nome o denominazione,Fax\n";
        for (int i = 0; i < 1500; ++i)
            rows += "Nome " + QByteArray::number(i) + ",06 " + QByteArray::number(i) + "\n";
        const QString csv = csvFile(u"molti.csv"_s, rows + "Ultimo,rifiutato\n");
        const QString book = newBook(u"indici"_s, true);
        const auto count = [&] { return sql(u"indici"_s, u"SELECT count(*) FROM \"Nomelia\""_s); };
        QVERIFY(
            m_server.exec(u"ALTER TABLE \"Nomelia\" ADD CONSTRAINT rifiuto CHECK (\"Fax\" <> 'rifiutato'); "
                          u"CREATE ROLE scrittore LOGIN; "
                          u"GRANT SELECT, INSERT, UPDATE ON \"Nomelia\" TO scrittore"_s,
                          u"indici"_s));
        QCOMPARE(vinzalDb({u"import"_s, u"--csv"_s, csv, book}), 1); // the last row is refused
        QCOMPARE(count(), QStringList{u"0"_s});
        QCOMPARE(vinzalDb({u"check"_s, book}), 0);
        QVERIFY(m_server.exec(u"ALTER TABLE \"Nomelia\" DROP CONSTRAINT rifiuto"_s, u"indici"_s));
        QCOMPARE(vinzalDb({u"import"_s, u"--csv"_s, csv, book}), 0);
        QCOMPARE(count(), QStringList{u"1501"_s});
        QCOMPARE(vinzalDb({u"check"_s, book}), 0);
        QVERIFY(m_server.exec(u"TRUNCATE \"Nomelia\""_s, u"indici"_s));
        QCOMPARE(vinzalDb({u"import"_s, u"--csv"_s, csv, m_server.uri(u"scrittore"_s, u"indici"_s)}), 0);
        QCOMPARE(count(), QStringList{u"1501"_s});
        QCOMPARE(vinzalDb({u"check"_s, book}), 0);
    }

    void aSaveAfterTheBookWasReplacedDoesNotLandOnAnotherContact()
    {
        // On a file, a book replaced by "vinzal-db copy --force" while the card is open makes the
        // next save refused (Connection::stillTheFileOpened). On a server the same command empties the
        // table and fills it again: the ID the card holds now names another person, and a field that
        // was empty in both must not be written into that person's contact.
        const QString book = newBook(u"sostituita"_s);
        const QString other = m_dir.filePath(u"altra.mdb"_s);
        makeAddressBook(other, {{{nome, u"Altra persona 1"_s}}, {{nome, u"Altra persona 2"_s}}});
        Navigator b(book);
        QVERIFY(b->moveFirst() && b->edit());
        QCOMPARE(b.shown(nome), u"Zucchi"_s);
        b.fields[u"Fax"_s].type(u"richiamare Zucchi"_s);
        QCOMPARE(vinzalDb({u"copy"_s, u"--force"_s, other, book}), 0);
        const Status saved = b->update();
        const QStringList stored =
            sql(u"sostituita"_s,
                u"SELECT \"Cognone e nome o denominazione\" FROM \"Nomelia\" WHERE \"Fax\" IS NOT NULL"_s);
        QVERIFY2(!saved && stored.join(QString()).isEmpty(),
                 qPrintable(u"the note for Zucchi was saved on: "_s + stored.join(u", "_s)));
        QCOMPARE(b.shown(u"Fax"_s), u"richiamare Zucchi"_s); // what was typed stays
        // No, then AGGIORNA: the new book is open, and writes to it are stored.
        QVERIFY(b->cancelUpdate() && b->refresh() && b->moveFirst() && b->edit());
        QCOMPARE(b.shown(nome), u"Altra persona 1"_s);
        b.fields[note].type(u"nuova nota"_s);
        QVERIFY(b->update());
        QCOMPARE(sql(u"sostituita"_s, u"SELECT \"Osservazioni\" FROM \"Nomelia\" WHERE \"ID\" = 1"_s),
                 QStringList{u"nuova nota"_s});
    }

    void closingTheTableDoesNotWaitForAServerThatDoesNotAnswer()
    {
        // The list of a large book is read on a thread of its own; if its server stops answering (a
        // network fault, a server that hangs), closing the table view must not freeze the program
        // until the server comes back.
        const QString book = newBook(u"sospesa"_s, true);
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
            pid = sql(u"sospesa"_s, u"SELECT pid FROM pg_stat_activity WHERE datname = 'sospesa' AND "
                                    u"state = 'idle in transaction'"_s)
                      .value(0);
            if (pid.isEmpty())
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

QTEST_MAIN(TestServer)
#include "test_server.moc"
