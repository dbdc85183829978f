#include "engine.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <libpq-fe.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace vinzal {

namespace {

bool looksLikeServer(const QString& book)
{
    if (book.startsWith(u"postgresql://"_s) || book.startsWith(u"postgres://"_s))
        return true;
    // A keyword string starts with one of libpq's keywords and "=".
    static const QRegularExpression keyword(
        u"^\\s*(service|host|hostaddr|port|dbname|user|sslmode|options|application_name|"
        u"connect_timeout|target_session_attrs)\\s*="_s);
    return keyword.match(book).hasMatch();
}

} // namespace

bool isServerBook(const QString& book)
{
    return looksLikeServer(book) && !QFileInfo::exists(book);
}

QList<std::pair<QString, QString>> serverParameters(const QString& book, QString* error)
{
    char* message = nullptr;
    const QByteArray text = book.toUtf8();
    std::unique_ptr<PQconninfoOption, void (*)(PQconninfoOption*)> options(
        PQconninfoParse(text.constData(), &message), PQconninfoFree);
    QList<std::pair<QString, QString>> parameters;
    if (!options) {
        if (error)
            *error = message ? QString::fromUtf8(message).trimmed() : u"memoria insufficiente"_s;
        PQfreemem(message);
        return parameters;
    }
    for (const PQconninfoOption* option = options.get(); option->keyword; ++option)
        if (option->val)
            parameters.append({QString::fromUtf8(option->keyword), QString::fromUtf8(option->val)});
    return parameters;
}

QString shownBook(const QString& book)
{
    if (!looksLikeServer(book))
        return book;
    // The user's own text, less the password: "postgresql://anna:xyz@host/db" as
    // "postgresql://anna@host/db", and "password=..." (in a keyword string or a URI's query) left out.
    QString shown = book;
    static const QRegularExpression userInfo(u"^(postgres(?:ql)?://[^@/?]*?):[^@/?]*@"_s);
    shown.replace(userInfo, u"\\1@"_s);
    static const QRegularExpression queryPassword(u"([?&])password=[^&]*&?"_s);
    shown.replace(queryPassword, u"\\1"_s);
    static const QRegularExpression keywordPassword(u"\\bpassword\\s*=\\s*('(?:[^'\\\\]|\\\\.)*'|\\S*)"_s);
    shown.replace(keywordPassword, QString());
    while (shown.endsWith(u'?') || shown.endsWith(u'&'))
        shown.chop(1);
    return shown.simplified();
}

namespace dialect {

QString rowid(Engine engine)
{
    return engine == Engine::Sqlite ? u"rowid"_s : u"\"ID\""_s;
}

QString same(Engine engine, const QString& a, const QString& b)
{
    return a + (engine == Engine::Sqlite ? u" IS "_s : u" IS NOT DISTINCT FROM "_s) + b;
}

QString guarded(Engine engine, const QString& column)
{
    return engine == Engine::Sqlite ? u"CAST("_s + column + u" AS BLOB)"_s : column;
}

QVariant guardValue(Engine engine, const QVariant& storedBytes)
{
    if (storedBytes.isNull())
        return engine == Engine::Sqlite ? storedBytes : QVariant(QMetaType::fromType<QString>());
    const QByteArray bytes = storedBytes.toByteArray();
    // The empty text must not become a null QByteArray, which the driver would bind as NULL.
    if (engine == Engine::Sqlite)
        return bytes.isNull() ? QByteArray("", 0) : bytes;
    const QString text = QString::fromUtf8(bytes);
    return text.isNull() ? QString(u""_s) : text;
}

QString ascending(Engine engine, const QString& key)
{
    return engine == Engine::Sqlite ? key : key + u" NULLS FIRST"_s;
}

QString descending(Engine engine, const QString& key)
{
    return engine == Engine::Sqlite ? key + u" DESC"_s : key + u" DESC NULLS LAST"_s;
}

} // namespace dialect
} // namespace vinzal
