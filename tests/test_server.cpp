// The same store on a PostgreSQL server as on a file: a private server of the test's own, the same
// rows on both engines, and what several people at once do to one server book.
#include "bound_grid.h"
#include "contact_table.h"
#include "engine.h"
#include "form1.h"
#include "gui_support.h"
#include "italian_order.h"
#include "private_server.h"
#include "record_navigator.h"
#include "table_cursor.h"
#include "test_support.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace vinzal;
using namespace vinzal::test;

namespace {

const QString nome = u"Cognone e nome o denominazione"_s;
const QString citta = u"Città"_s;
const QString genere = u"Genere"_s;
const QString note = u"Osservazioni"_s;

struct Bound
{
    explicit Bound(const QString& book)
    {
        navigator->setDatabaseName(book);
        const Status opened = navigator->open();
        if (!opened)
            qFatal("open failed: %s", qPrintable(opened.error().fullText()));
    }
    std::unique_ptr<RecordNavigator> navigator = std::make_unique<RecordNavigator>();
    TextFields fields{*navigator};
    QString id() { return fields[contacts::idField()].boundText(); }
};

// The IDs met walking the whole order of `index` forwards, then backwards.
QStringList walk(const QString& book, const QString& index)
{
    Bound b(book);
    QStringList ids;
    if (!index.isEmpty() && !b.navigator->setIndex(index))
        return {u"setIndex failed"_s};
    for (Status s = b.navigator->moveFirst(); s && b.navigator->hasCurrentRow();
         s = b.navigator->moveNext()) {
        if (!ids.isEmpty() && ids.last() == b.id())
            break; // the last row stays current at the end
        ids.append(b.id());
    }
    QStringList back;
    for (Status s = b.navigator->moveLast(); s && b.navigator->hasCurrentRow();
         s = b.navigator->movePrevious()) {
        if (!back.isEmpty() && back.first() == b.id())
            break;
        back.prepend(b.id());
    }
    if (back != ids)
        return {u"backwards differs: "_s + back.join(u',')};
    return ids;
}

QString seekResult(const QString& book, const QString& index, const QString& text)
{
    Bound b(book);
    if (!b.navigator->setIndex(index) || !b.navigator->seek(u">="_s, text))
        return u"failed"_s;
    return b.navigator->noMatch() ? u"no match"_s : b.id();
}

QList<Person> sampleContacts()
{
    QList<Person> rows;
    const QStringList names{u"Zucchi"_s,    u"Èrcoli"_s,  u"ERCOLI"_s,       u"Ercoli"_s, u"Eco"_s,
                            u"Niccolosi"_s, u"Niccolò"_s, u"Forlimpopoli"_s, u"Forlì"_s,  u"Ésposito"_s,
                            u"d'Àrco"_s,    u"Çelik"_s,   u"Muñoz"_s,        u"Über"_s,   u"über"_s};
    const QStringList towns{u"Forlì"_s, u"Cantù"_s, u""_s, u"Forlimpopoli"_s, u"Canicattì"_s};
    for (qsizetype i = 0; i < names.size(); ++i) {
        Person c{{nome, names[i]}, {genere, i % 3 == 0 ? u"Lavoro"_s : u"Altro"_s}};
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

bool openssl(const QString& folder, const QStringList& arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(u"openssl"_s, arguments);
    const bool done = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
                      process.exitCode() == 0;
    if (!done)
        qWarning("openssl %s: %s %s", qPrintable(arguments.join(u' ')), qPrintable(process.errorString()),
                 process.readAll().constData());
    return done;
}

// What an office makes for its server: a certificate authority of its own (ca.crt), and the server's
// certificate for 127.0.0.1 signed by it (server.crt, server.key); and another authority, other.crt.
bool makeCertificates(const QString& folder)
{
    const QStringList newKey{u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s, u"ec_paramgen_curve:prime256v1"_s,
                             u"-nodes"_s};
    QFile extensions(folder + u"/server.ext"_s);
    return openssl(folder, QStringList{u"req"_s, u"-x509"_s, u"-days"_s, u"2"_s, u"-subj"_s, u"/CN=Ufficio"_s,
                                       u"-keyout"_s, u"ca.key"_s, u"-out"_s, u"ca.crt"_s} +
                               newKey) &&
           openssl(folder, QStringList{u"req"_s, u"-x509"_s, u"-days"_s, u"2"_s, u"-subj"_s, u"/CN=Altra"_s,
                                       u"-keyout"_s, u"other.key"_s, u"-out"_s, u"other.crt"_s} +
                               newKey) &&
           openssl(folder, QStringList{u"req"_s, u"-subj"_s, u"/CN=127.0.0.1"_s, u"-keyout"_s,
                                       u"server.key"_s, u"-out"_s, u"server.csr"_s} +
                               newKey) &&
           extensions.open(QIODevice::WriteOnly) && extensions.write("subjectAltName = IP:127.0.0.1\n") > 0 &&
           extensions.flush() &&
           openssl(folder, {u"x509"_s, u"-req"_s, u"-days"_s, u"2"_s, u"-in"_s, u"server.csr"_s, u"-CA"_s,
                            u"ca.crt"_s, u"-CAkey"_s, u"ca.key"_s, u"-CAcreateserial"_s, u"-extfile"_s,
                            u"server.ext"_s, u"-out"_s, u"server.crt"_s});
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

    // Runs vinzal-db; the exit code, with the output in `output`.
    int vinzalDb(const QStringList& arguments, QString* output = nullptr)
    {
        return runVinzalDb(QStringLiteral(VINZAL_DB), m_dir.path(), arguments, output);
    }
    QString newDatabase(const QString& name)
    {
        if (!m_server.createDatabase(name))
            qFatal("createdb: %s", qPrintable(m_server.errorString()));
        return m_server.uri(u"vinzal"_s, name);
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
        for (const QString& index : {QString(), nome, citta, genere, note}) {
            const QStringList onFile = walk(m_file, index);
            QCOMPARE(onFile.size(), 16);
            QCOMPARE(walk(m_book, index), onFile);
        }
        for (const QString& text : {u"e"_s, u"èrcoli"_s, u"ERCOLI"_s, u"niccolo"_s, u"forli"_s, u"über"_s,
                                    u"zz"_s, u""_s, u"d'a"_s, u"ÇE"_s})
            for (const QString& index : {nome, citta})
                QCOMPARE(seekResult(m_book, index, text), seekResult(m_file, index, text));
        // Searched texts longer than a server's key, and characters outside the BMP at its cut.
        const QString remark = u"riga uno\r\nriga «due» 'tre' \"quattro\"\tß😀"_s + QString(2000, QChar(u'è'));
        for (const QString& text :
             {u"2"_s + remark, u"3"_s + remark.left(400), u"1"_s + u"😀"_s.repeated(300), u"4riga"_s})
            QCOMPARE(seekResult(m_book, note, text), seekResult(m_file, note, text));
        QCOMPARE(order::key(u"😀"_s.repeated(400), order::Key::Folded, Engine::Postgres).size(), 600);
    }

    void everyMoveIsReadFromAnIndex()
    {
        // Enough rows, and statistics, for the planner to prefer an index where one serves.
        const QString book = newDatabase(u"piani"_s);
        QCOMPARE(vinzalDb({u"create"_s, book}), 0);
        QVERIFY(m_server.exec(
            u"INSERT INTO \"Nomelia\" (\"Genere\", \"Cognone e nome o denominazione\", \"Città\") "
            u"SELECT CASE g % 3 WHEN 0 THEN 'Lavoro' ELSE 'Altro' END, 'Nome ' || g, "
            u"CASE WHEN g % 7 = 0 THEN NULL ELSE 'Città ' || (g % 100) END FROM generate_series(1, 20000) g; "
            u"ANALYZE \"Nomelia\";"_s,
            u"piani"_s));
        auto connection = Connection::open(book);
        QVERIFY(connection);
        TableCursor cursor(*connection.value());
        for (const QString& index : {QString(), nome, genere, citta}) {
            if (!index.isEmpty())
                QVERIFY(cursor.setIndex(index));
            const QStringList statements = cursor.statements();
            for (qsizetype n = 0; n < statements.size(); ++n) {
                // The cursor's placeholders as the server's, each bound to a value that is both a
                // text and a number.
                QString sql = statements[n];
                QStringList values;
                for (int p = 1; sql.contains(u'?'); ++p) {
                    sql.replace(sql.indexOf(u'?'), 1, u"$"_s + QString::number(p));
                    values.append(u"'5'"_s);
                }
                const QString run = u"PREPARE s AS "_s + sql + u"; EXPLAIN (COSTS OFF) EXECUTE s"_s +
                                    (values.isEmpty() ? QString() : u"("_s + values.join(u", "_s) + u")"_s) +
                                    u"; DEALLOCATE s;"_s;
                const QString plan = m_server.query(run, u"piani"_s).join(u'\n');
                QVERIFY2(!plan.isEmpty(), qPrintable(m_server.errorString()));
                QVERIFY2(!plan.contains(u"Sort"_s) && !plan.contains(u"Seq Scan"_s),
                         qPrintable(statements[n] + u"\n"_s + plan));
            }
        }
    }

    // The README's office recipe, as written: its SQL run line by line on a database made as it says,
    // the book made by the command it gives; then a writer imports (the duplicate check needs no
    // right beyond the table's), and a reader is refused, told which right is missing.
    void theOfficeRecipeAsWritten()
    {
        QFile readme(QStringLiteral(VINZAL_SOURCE_DIR "/README.md"));
        QVERIFY(readme.open(QIODevice::ReadOnly));
        QString text = QString::fromUtf8(readme.readAll());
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
        const QString given = u"postgresql://rubrica_admin@server/rubrica?sslmode=verify-full"_s;
        QVERIFY(text.contains(u"vinzal-db create \""_s + given + u"\""_s));
        QString output;
        QCOMPARE(vinzalDb({u"create"_s, m_server.uri(u"rubrica_admin"_s, u"rubrica"_s)}, &output), 0);
        runBlock(blocks[1]);

        QFile csv(m_dir.filePath(u"ufficio.csv"_s));
        QVERIFY(csv.open(QIODevice::WriteOnly));
        csv.write("Cognone e nome o denominazione,Telefonino\r\nRossi Mario,333 1\r\n");
        csv.close();
        QVERIFY2(vinzalDb({u"import"_s, u"--csv"_s, csv.fileName(), m_server.uri(u"mario"_s, u"rubrica"_s)},
                          &output) == 0,
                 qPrintable(output));
        QVERIFY2(vinzalDb({u"import"_s, u"--csv"_s, csv.fileName(), m_server.uri(u"mario"_s, u"rubrica"_s)},
                          &output) == 0 &&
                     output.contains(u"Saltato 1 contatto"_s),
                 qPrintable(output));
        QCOMPARE(vinzalDb({u"import"_s, u"--csv"_s, csv.fileName(), m_server.uri(u"anna"_s, u"rubrica"_s),
                           u"--keep-duplicates"_s},
                          &output),
                 1);
        QVERIFY2(output.contains(u"permesso"_s) && output.contains(u"tabella «Nomelia»"_s),
                 qPrintable(output));
        QCOMPARE(vinzalDb({u"export"_s, u"--csv"_s, m_dir.filePath(u"anna.csv"_s),
                           m_server.uri(u"anna"_s, u"rubrica"_s)},
                          &output),
                 0);
    }

    void vinzalDbWorksOnServerBooks()
    {
        QString output;
        QCOMPARE(vinzalDb({u"check"_s, m_book}, &output), 0);
        QVERIFY2(output.contains(u"integra"_s), qPrintable(output));

        // Copied back to a file and exported, the server's rows are the file's, byte for byte.
        const QString back = m_dir.filePath(u"back.mdb"_s);
        QCOMPARE(vinzalDb({u"copy"_s, m_book, back}), 0);
        QCOMPARE(vinzalDb({u"export"_s, u"--vcard"_s, u"a.vcf"_s, m_file}), 0);
        QCOMPARE(vinzalDb({u"export"_s, u"--vcard"_s, u"b.vcf"_s, m_book}), 0);
        QCOMPARE(vinzalDb({u"export"_s, u"--vcard"_s, u"c.vcf"_s, back}), 0);
        QFile a(m_dir.filePath(u"a.vcf"_s)), b(m_dir.filePath(u"b.vcf"_s)), c(m_dir.filePath(u"c.vcf"_s));
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly) && c.open(QIODevice::ReadOnly));
        const QByteArray bytes = a.readAll();
        QVERIFY(bytes.contains("\xF0\x9F\x98\x80"));
        QCOMPARE(b.readAll(), bytes);
        QCOMPARE(c.readAll(), bytes);

        // A target that holds contacts is replaced only with --force, and the IDs stay.
        const QString other = newDatabase(u"altra"_s);
        QCOMPARE(vinzalDb({u"create"_s, other}, &output), 0);
        QCOMPARE(vinzalDb({u"check"_s, other}), 0);
        QCOMPARE(vinzalDb({u"import"_s, u"--vcard"_s, u"a.vcf"_s, other}, &output), 0);
        QVERIFY2(output.contains(u"Aggiunti 16 contatti"_s), qPrintable(output));
        QCOMPARE(vinzalDb({u"import"_s, u"--vcard"_s, u"a.vcf"_s, other}, &output), 0);
        QVERIFY2(output.contains(u"Saltati 16 contatti"_s), qPrintable(output)); // exact duplicates
        QCOMPARE(vinzalDb({u"copy"_s, m_file, other}, &output), 1);
        QVERIFY2(output.contains(u"--force"_s), qPrintable(output));
        QCOMPARE(m_server.query(u"SELECT count(*) FROM \"Nomelia\""_s, u"altra"_s), QStringList{u"16"_s});
        m_server.exec(u"DELETE FROM \"Nomelia\" WHERE \"ID\" = 3"_s, u"altra"_s);
        QCOMPARE(vinzalDb({u"copy"_s, u"--force"_s, m_book, other}), 0);
        QCOMPARE(m_server.query(u"SELECT string_agg(\"ID\"::text, ',' ORDER BY \"ID\") FROM \"Nomelia\""_s,
                                u"altra"_s),
                 QStringList{u"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16"_s});
        // The identity continues past the largest ID copied.
        Bound added(other);
        QVERIFY(added.navigator->addNew());
        added.fields[nome].type(u"Nuovo"_s);
        QVERIFY(added.navigator->update());
        QCOMPARE(m_server.query(
                     u"SELECT \"ID\" FROM \"Nomelia\" WHERE \"Cognone e nome o denominazione\" = 'Nuovo'"_s,
                     u"altra"_s),
                 QStringList{u"17"_s});

        // Only a UTF-8 database holds every text as typed.
        QVERIFY(m_server.exec(u"CREATE DATABASE latino ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C' "
                              u"TEMPLATE template0"_s));
        QCOMPARE(vinzalDb({u"copy"_s, m_file, m_server.uri(u"vinzal"_s, u"latino"_s)}, &output), 1);
        QVERIFY2(output.contains(u"UTF8"_s), qPrintable(output));
        // What a server cannot hold (bytes that are not UTF-8, NUL) is refused, naming the contact and
        // the field; a blob whose bytes are text is stored as that text, and the copy says so.
        const QString raw = m_dir.filePath(u"raw.mdb"_s);
        const QString grezza = newDatabase(u"grezza"_s);
        for (const auto& [value, refusal] :
             {std::pair{u"CAST(x'466f726cec' AS TEXT)"_s, u"byte che non sono testo UTF-8"_s},
              std::pair{u"CAST(x'410042' AS TEXT)"_s, u"il carattere nullo"_s},
              std::pair{u"x'4369616f'"_s, QString()}}) {
            QFile::remove(raw);
            QVERIFY(QFile::copy(m_file, raw));
            query(raw, u"UPDATE Nomelia SET \"Città\" = "_s + value + u" WHERE ID = 2"_s);
            const int code = vinzalDb({u"copy"_s, raw, grezza, u"--force"_s}, &output);
            if (!refusal.isEmpty()) {
                QCOMPARE(code, 1);
                QVERIFY2(output.contains(refusal) && output.contains(u"«Città» del contatto con ID 2"_s),
                         qPrintable(output));
                continue;
            }
            QCOMPARE(code, 0);
            QVERIFY2(output.contains(u"un campo non era testo"_s) && output.contains(u"sul server"_s),
                     qPrintable(output));
            QCOMPARE(m_server.query(u"SELECT \"Città\" FROM \"Nomelia\" WHERE \"ID\" = 2"_s, u"grezza"_s),
                     QStringList{u"Ciao"_s});
        }

        // A book missing on the server is reported, not made.
        const QString empty = newDatabase(u"vuota"_s);
        QCOMPARE(vinzalDb({u"check"_s, empty}, &output), 1);
        QVERIFY2(output.contains(u"manca la tabella"_s), qPrintable(output));
    }

    void accessFilesAndServicesOnAServer()
    {
        // An Access file imported into a server book holds what the same import gives a file.
        const QString access = QStringLiteral(VINZAL_SOURCE_DIR "/tests/data/jet/Vinzal-jet4.mdb");
        const QString book = newDatabase(u"accesso"_s);
        QString output;
        QCOMPARE(vinzalDb({u"import"_s, access, book}, &output), 0);
        QCOMPARE(vinzalDb({u"import"_s, access, u"accesso.mdb"_s}), 0);
        QCOMPARE(vinzalDb({u"import"_s, access, book}, &output), 1); // it holds contacts now
        QVERIFY2(output.contains(u"--force"_s), qPrintable(output));
        QCOMPARE(vinzalDb({u"export"_s, u"--csv"_s, u"server.csv"_s, book}), 0);
        QCOMPARE(vinzalDb({u"export"_s, u"--csv"_s, u"file.csv"_s, u"accesso.mdb"_s}), 0);
        QFile server(m_dir.filePath(u"server.csv"_s)), file(m_dir.filePath(u"file.csv"_s));
        QVERIFY(server.open(QIODevice::ReadOnly) && file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(bytes.count('\n') > 2);
        QCOMPARE(server.readAll(), bytes);

        // A service of pg_service.conf names the book.
        QFile services(m_dir.filePath(u"pg_service.conf"_s));
        QVERIFY(services.open(QIODevice::WriteOnly));
        services.write("[ufficio]\nhost=" + QFile::encodeName(m_server.socketDir()) +
                       "\ndbname=accesso\nuser=vinzal\n");
        services.close();
        qputenv("PGSERVICEFILE", QFile::encodeName(services.fileName()));
        QCOMPARE(walk(u"service=ufficio"_s, nome), walk(m_dir.filePath(u"accesso.mdb"_s), nome));
        QCOMPARE(vinzalDb({u"check"_s, u"service=ufficio"_s}, &output), 0);
        qunsetenv("PGSERVICEFILE");
    }

    void twoPeopleOnOneContact()
    {
        const QString book = newDatabase(u"ufficio"_s);
        QCOMPARE(vinzalDb({u"copy"_s, m_file, book}), 0);
        Bound anna(book), bruno(book);
        QVERIFY(anna.navigator->moveFirst());
        QVERIFY(bruno.navigator->moveFirst());
        // Different fields: both stored.
        QVERIFY(anna.navigator->edit());
        anna.fields[citta].type(u"Bologna"_s);
        QVERIFY(bruno.navigator->edit());
        bruno.fields[note].type(u"Chiamare"_s);
        QVERIFY(anna.navigator->update());
        QVERIFY(bruno.navigator->update());
        QCOMPARE(
            m_server.query(u"SELECT \"Città\" || '|' || \"Osservazioni\" FROM \"Nomelia\" WHERE \"ID\" = 1"_s,
                           u"ufficio"_s),
            QStringList{u"Bologna|Chiamare"_s});
        // The same field: the second write is refused and keeps what was typed; a refresh shows the
        // first one's.
        QVERIFY(anna.navigator->edit());
        anna.fields[nome].type(u"Anna scrive"_s);
        QVERIFY(bruno.navigator->edit());
        bruno.fields[nome].type(u"Bruno scrive"_s);
        QVERIFY(anna.navigator->update());
        const Status refused = bruno.navigator->update();
        QVERIFY(!refused);
        QCOMPARE(refused.error().kind, StoreError::Kind::Conflict);
        QCOMPARE(bruno.fields[nome].boundText(), u"Bruno scrive"_s);
        QVERIFY(bruno.navigator->cancelUpdate());
        QVERIFY(bruno.navigator->refresh());
        QVERIFY(bruno.navigator->moveFirst());
        QCOMPARE(bruno.fields[nome].boundText(), u"Anna scrive"_s);
        QCOMPARE(bruno.fields[citta].boundText(), u"Bologna"_s);
    }

    void aReaderIsToldOnTheFirstWrite()
    {
        const QString book = newDatabase(u"sola_lettura"_s);
        QCOMPARE(vinzalDb({u"copy"_s, m_file, book}), 0);
        QVERIFY(m_server.exec(u"CREATE ROLE lettore LOGIN; GRANT SELECT ON \"Nomelia\" TO lettore;"_s,
                              u"sola_lettura"_s));
        Bound reader(m_server.uri(u"lettore"_s, u"sola_lettura"_s));
        QVERIFY(reader.navigator->moveFirst());
        QVERIFY(reader.navigator->edit());
        reader.fields[nome].type(u"Vietato"_s);
        const Status refused = reader.navigator->update();
        QVERIFY(!refused);
        QCOMPARE(refused.error().kind, StoreError::Kind::ReadOnly);
        QVERIFY2(refused.error().message.contains(u"permesso"_s), qPrintable(refused.error().message));
        QCOMPARE(reader.fields[nome].boundText(), u"Vietato"_s);
        QVERIFY(reader.navigator->cancelUpdate()); // the user answers No
        QVERIFY(reader.navigator->addNew());
        reader.fields[nome].type(u"Nuovo"_s);
        QCOMPARE(reader.navigator->update().error().kind, StoreError::Kind::ReadOnly);
        QVERIFY(reader.navigator->cancelUpdate());
    }

    void passwordsAreNeverShown()
    {
        QCOMPARE(shownBook(u"postgresql://anna:s3greta@server/rubrica?sslmode=require&password=altra"_s),
                 u"user=anna dbname=rubrica host=server sslmode=require"_s);
        QCOMPARE(shownBook(u"host=server password='a b\\'c' dbname=rubrica"_s),
                 u"dbname=rubrica host=server"_s);
        QCOMPARE(shownBook(u"/tmp/Vinzal.mdb"_s), u"/tmp/Vinzal.mdb"_s);
        // A wrong password: the message names the book without it.
        QString book = m_server.uri(PrivateServer::passwordUser);
        book.replace(u"postgresql://"_s, u"postgresql://"_s + PrivateServer::passwordUser + u":sbagliata@"_s);
        RecordNavigator navigator;
        navigator.setDatabaseName(book);
        const Status refused = navigator.open();
        QVERIFY(!refused);
        QVERIFY2(!refused.error().fullText().contains(u"sbagliata"_s),
                 qPrintable(refused.error().fullText()));
        QVERIFY(refused.error().message.contains(u"pgpass"_s));
        QString output;
        QCOMPARE(vinzalDb({u"check"_s, book}, &output), 1);
        QVERIFY2(!output.contains(u"sbagliata"_s), qPrintable(output));
        // The right one from a password file.
        QFile pgpass(m_dir.filePath(u"pgpass"_s));
        QVERIFY(pgpass.open(QIODevice::WriteOnly));
        pgpass.write("*:*:*:pwuser:" + PrivateServer::password.toUtf8() + "\n");
        pgpass.close();
        pgpass.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        qputenv("PGPASSFILE", QFile::encodeName(pgpass.fileName()));
        m_server.exec(u"GRANT SELECT ON \"Nomelia\" TO pwuser"_s);
        Bound withFile(m_server.uri(PrivateServer::passwordUser));
        QVERIFY(withFile.navigator->moveFirst());
        qunsetenv("PGPASSFILE");
    }

    void theWindowsOnAServerBook()
    {
        const QString book = newDatabase(u"finestre"_s);
        QCOMPARE(vinzalDb({u"copy"_s, m_file, book}), 0);
        ScriptedDialogs& dialogs = ScriptedDialogs::install();
        Card card{Card::Book(book)};
        QCOMPARE(card.text(u"Text12"_s), u"1"_s);
        dialogs.textAnswers = {u"èrcoli"_s};
        card.click(u"Command1"_s);
        QCOMPARE(card.text(u"Text12"_s), u"2"_s); // "Èrcoli", not "Ercoli" before it
        card.barMove(u"MoveNext"_s);
        QCOMPARE(card.text(u"Text12"_s), u"10"_s); // "Ésposito"
        card.click(u"Command3"_s);                 // MODIFICA
        card.type(u"Text10"_s, u"Forlì «centro»"_s);
        dialogs.yesNoAnswers = {true}; // "Salvare le modifiche apportate?"
        card.click(u"Command6"_s);     // SALVA
        QCOMPARE(m_server.query(u"SELECT \"Città\" FROM \"Nomelia\" WHERE \"ID\" = 10"_s, u"finestre"_s),
                 QStringList{u"Forlì «centro»"_s});
        // The table view reads the server's rows too.
        BoundGrid* grid = openTableView(card);
        QVERIFY(grid);
        QTRY_COMPARE(grid->model()->rowCount(), 16);
        QCOMPARE(grid->model()->index(9, 0).data().toString(), u"10"_s);
        deleteTableViews();
    }

    void theTableViewTakesInAListWithGaps()
    {
        // More rows than the first page, so that the rest comes from the reader's own connection.
        const QString book = newDatabase(u"lacune"_s);
        QCOMPARE(vinzalDb({u"create"_s, book}), 0);
        QVERIFY(m_server.exec(u"INSERT INTO \"Nomelia\" (\"Cognone e nome o denominazione\") "
                              u"SELECT 'Nome ' || g FROM generate_series(1, 500) g; "
                              u"DELETE FROM \"Nomelia\" WHERE \"ID\" % 10 = 0;"_s,
                              u"lacune"_s));
        ScriptedDialogs::install();
        Card card{Card::Book(book)};
        BoundGrid* grid = openTableView(card);
        QVERIFY(grid);
        QTRY_COMPARE(grid->model()->rowCount(), 450);
        QCOMPARE(grid->model()->index(449, 0).data().toString(), u"499"_s);
        QCOMPARE(grid->model()->index(9, 0).data().toString(), u"11"_s);
        QCOMPARE(grid->model()->index(300, contacts::fieldPosition(nome)).data().toString(), u"Nome 334"_s);
        deleteTableViews();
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

    void aRestartedServerIsReportedAndReconnected()
    {
        const QString book = newDatabase(u"riavvio"_s);
        QCOMPARE(vinzalDb({u"copy"_s, m_file, book}), 0);
        Bound b(book);
        QVERIFY(b.navigator->setIndex(nome));
        QVERIFY(b.navigator->moveFirst());
        QVERIFY(b.navigator->edit());
        b.fields[note].type(u"scritto prima del riavvio"_s);
        QVERIFY2(m_server.restart(), qPrintable(m_server.errorString()));
        const Status lost = b.navigator->update();
        QVERIFY(!lost);
        QVERIFY2(lost.error().kind == StoreError::Kind::Disconnected, qPrintable(lost.error().fullText()));
        QCOMPARE(lost.error().kind, StoreError::Kind::Disconnected);
        QCOMPARE(b.fields[note].boundText(), u"scritto prima del riavvio"_s);
        // The next action connects again, and what was typed is stored.
        QVERIFY2(b.navigator->update().ok(), "the retry after a restart must store");
        QCOMPARE(
            m_server.query(
                u"SELECT count(*) FROM \"Nomelia\" WHERE \"Osservazioni\" = 'scritto prima del riavvio'"_s,
                u"riavvio"_s),
            QStringList{u"1"_s});
        // A move only reads: after a restart it connects again by itself.
        QVERIFY(m_server.restart());
        QVERIFY(b.navigator->moveNext());
        QVERIFY(b.navigator->hasCurrentRow());
    }
};

QTEST_MAIN(TestServer)
#include "test_server.moc"
