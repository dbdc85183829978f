// The menu both windows share: reached by a right click and by shortcuts, without changing the
// windows; deleting a contact with the lost-update guard; the guide and the about box.
#include "application.h"
#include "book_export.h"
#include "book_io.h"
#include "bound_grid.h"
#include "database.h"
#include "duplicates_window.h"
#include "form1.h"
#include "form2.h"
#include "grid_model.h"
#include "gui_support.h"
#include "page_painter.h"
#include "window_menu.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSplitter>
#include <QTableWidget>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace vinzal;
using namespace vinzal::test;

namespace {

QStringList names(const QString& path)
{
    QStringList result;
    for (const QVariant& name :
         query(path, u"SELECT \"Cognone e nome o denominazione\" FROM Nomelia ORDER BY ID"_s))
        result.append(name.toString());
    return result;
}

// A word of a printed PDF: its page (from 1), its text and its top left corner in mm.
struct Word
{
    int page = 0;
    QString text;
    QPointF at;
};

// The words of `pdf` as a reader reads them: page by page, line by line from the top (the words
// whose tops are within 2 mm of the line's first), each line from the left. Empty when pdftotext
// (poppler-utils) cannot read it.
QList<Word> wordsOf(const QString& pdf)
{
    QProcess reader;
    reader.start(u"pdftotext"_s, {u"-bbox"_s, pdf, u"-"_s});
    if (!reader.waitForFinished(120000) || reader.exitCode() != 0)
        return {};
    const QString out = QString::fromUtf8(reader.readAllStandardOutput());
    static const QRegularExpression item(
        u"<page |<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\"[^>]*>([^<]*)</word>"_s);
    QList<Word> words;
    int page = 0;
    for (auto m = item.globalMatch(out); m.hasNext();) {
        const auto found = m.next();
        if (found.captured(3).isNull() && found.captured(1).isNull()) {
            ++page;
            continue;
        }
        words.append({page,
                      found.captured(3),
                      {found.captured(1).toDouble() * 25.4 / 72, found.captured(2).toDouble() * 25.4 / 72}});
    }
    std::stable_sort(words.begin(), words.end(), [](const Word& a, const Word& b) {
        return a.page != b.page ? a.page < b.page : a.at.y() < b.at.y();
    });
    for (qsizetype line = 0; line < words.size();) {
        qsizetype end = line + 1;
        while (end < words.size() && words[end].page == words[line].page &&
               words[end].at.y() - words[line].at.y() < 2)
            ++end;
        std::stable_sort(words.begin() + line, words.begin() + end,
                         [](const Word& a, const Word& b) { return a.at.x() < b.at.x(); });
        line = end;
    }
    return words;
}

} // namespace

class TestWindowMenu : public QObject
{
    Q_OBJECT

    ScriptedDialogs* m_dialogs = nullptr;
    SmallDisk m_disk{256};

private slots:
    void initTestCase() { setUpApplication(*qApp); }
    void init() { m_dialogs = &ScriptedDialogs::install(); }
    void cleanup() { deleteTableViews(); }

    // Where a right click opens the menu, with every entry and its shortcut; a box keeps its own.
    void menuOpensOnBackgroundBarAndGrid()
    {
        Card card(contactsFrom(u"threeContacts"_s));
        const QStringList expected{u"&Importa…\tCtrl+I"_s, u"&Esporta…\tCtrl+E"_s,
                                   u"&Stampa…\tCtrl+P"_s,  u"&Trova duplicati…\tCtrl+D"_s,
                                   u"Sin&cronizza…\t"_s,   u"E&limina contatto…\t"_s,
                                   u"&Guida\tF1"_s,        u"I&nformazioni su Vinzal\t"_s};
        QCOMPARE(pickFromMenu(card.widget(u"Line12"_s), {}), expected);
        QCOMPARE(pickFromMenu(card.widget(u"Data1"_s), {}), expected);
        QCOMPARE(pickFromMenu(card.button(u"Command7"_s), {}), expected);
        QCOMPARE(pickFromMenu(card.widget(u"Text2"_s), {}), QStringList()); // the box's own menu
        BoundGrid* grid = openTableView(card);
        QCOMPARE(pickFromMenu(grid->viewport(), {}), expected);
        QVERIFY(m_dialogs->shown.isEmpty());
        // "Trova duplicati…" opens the duplicates window over either window.
        for (QWidget* window : {static_cast<QWidget*>(grid->window()), static_cast<QWidget*>(&card.form())}) {
            window->findChild<QAction*>(u"actionDuplicati"_s)->trigger();
            QTRY_VERIFY(window->findChild<QWidget*>(u"DuplicatesWindow"_s));
        }
    }

    // Every write made through the program reaches the other windows on the book, whichever window
    // made it: a merge in the card's duplicates window takes the merged contacts out of the open
    // table view and shows the survivor on the card; a row written in the grid is shown by the card,
    // unless the card holds something typed, which stays, without a question.
    void writesReachEveryWindow()
    {
        Card card(contactsFrom(u"duplicates"_s));
        BoundGrid* grid = openTableView(card);
        const auto gridNames = [grid] {
            QStringList shown;
            for (int row = 0; row < grid->model()->rowCount(); ++row)
                shown.append(cell(grid, row, 2));
            return shown;
        };
        card.form().findChild<QAction*>(u"actionDuplicati"_s)->trigger();
        QPushButton* merge = nullptr;
        QTRY_VERIFY((merge = card.form().findChild<QPushButton*>(u"merge"_s)) && merge->isEnabled());
        m_dialogs->yesNoAnswers = {true, true};
        QTest::mouseClick(merge, Qt::LeftButton);
        QCOMPARE(names(card.path()).size(), 4);
        QTRY_COMPARE(gridNames().mid(0, 4), names(card.path()));
        QTRY_VERIFY(card.text(u"Text8"_s).contains(u"unito da ID 2"_s));

        const auto writeInGrid = [grid] {
            activate(grid->window());
            clickCell(grid, 0, 8);
            typeText(keys(), u"1"_s);
            QTest::keyClick(keys(), Qt::Key_Down);
        };
        writeInGrid();
        QTRY_COMPARE(card.text(u"Text7"_s), u"1"_s);
        card.type(u"Text3"_s, u"scritto"_s);
        writeInGrid();
        QCoreApplication::processEvents();
        QCOMPARE(card.text(u"Text3"_s), u"scritto"_s);
        QCOMPARE(card.text(u"Text7"_s), u"1"_s);
        QCOMPARE(card.stored(1, u"Telefono Ufficio"_s), u"11"_s);
        QCOMPARE(m_dialogs->shown.size(), 1); // the merge's question
    }

    // F1 from a box and from the grid's cell shows the guide; the about box names the book, never a
    // password.
    void guideAndAbout()
    {
        Card card(contactsFrom(u"threeContacts"_s));
        card.widget(u"Text2"_s)->setFocus();
        QTest::keyClick(card.widget(u"Text2"_s), Qt::Key_F1);
        openTableView(card);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
        QCOMPARE(m_dialogs->shown.size(), 2);
        for (const auto& shown : m_dialogs->shown) {
            QCOMPARE(shown.kind, u"document"_s);
            QVERIFY(shown.text.contains(u"Importa…"_s));
        }
        pickFromMenu(card.widget(u"Line12"_s), u"actionInformazioni"_s);
        QCOMPARE(m_dialogs->shown.size(), 3);
        QVERIFY(m_dialogs->shown.last().text.contains(card.path()));
        QVERIFY(m_dialogs->shown.last().text.contains(u"GPL"_s));
        const QString server = WindowMenu::aboutText(u"postgresql://ufficio:segreta@db.example/rubrica"_s);
        QVERIFY(!server.contains(u"segreta"_s));
        QVERIFY(server.contains(u"db.example"_s));
    }

    void deleteContact_data() { rowsFrom(u"deleteContact"_s); }

    void deleteContact()
    {
        QFETCH(bool, grid);
        QFETCH(QString, search);
        QFETCH(int, moves);
        QFETCH(bool, yes);
        QFETCH(bool, changedMeanwhile);
        QFETCH(QString, asked);
        QFETCH(QStringList, left);
        QFETCH(QString, shown);
        Card card(contactsFrom(u"threeContacts"_s));
        BoundGrid* table = nullptr;
        if (!search.isEmpty()) {
            m_dialogs->textAnswers = {search};
            card.click(u"Command1"_s);
        }
        if (grid) {
            table = openTableView(card);
            for (int i = 0; i < moves; ++i)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        } else {
            for (int i = 0; i < moves; ++i)
                card.barMove(u"MoveNext"_s);
        }
        if (changedMeanwhile)
            query(card.path(), u"UPDATE Nomelia SET Fax = '0543 1' WHERE ID = 2"_s);
        const QByteArray before = fileBytes(card.path());
        m_dialogs->clear();
        m_dialogs->yesNoAnswers = {yes};
        pickFromMenu(grid ? static_cast<QWidget*>(table->viewport()) : card.widget(u"Line12"_s),
                     u"actionElimina"_s);
        QCOMPARE(m_dialogs->shown.first().kind, u"yesno"_s);
        QVERIFY(m_dialogs->shown.first().defaultNo);
        QVERIFY(m_dialogs->shown.first().text.contains(u"«"_s + asked + u"»"_s));
        QCOMPARE(names(card.path()), left);
        if (!yes)
            QCOMPARE(fileBytes(card.path()), before);
        if (changedMeanwhile) {
            QCOMPARE(m_dialogs->shown.last().icon, Dialogs::Icon::Critical);
            QVERIFY(m_dialogs->shown.last().text.contains(u"non è stato eliminato"_s));
        } else {
            QCOMPARE(m_dialogs->shown.size(), 1);
        }
        QCOMPARE(grid ? cell(table, table->currentIndex().row(), 2) : card.text(u"Text2"_s), shown);
    }

    // The grid's own Delete key, and Ctrl+Delete, still delete nothing; the card's entry is off while
    // a contact is being added.
    void nothingElseDeletes()
    {
        Card card(contactsFrom(u"threeContacts"_s));
        const QByteArray before = fileBytes(card.path());
        openTableView(card);
        for (auto key : {QKeySequence(Qt::Key_Delete), QKeySequence(Qt::CTRL | Qt::Key_Delete)})
            QTest::keySequence(QApplication::focusWidget(), key);
        deleteTableViews();
        card.click(u"Command2"_s); // AGGIUNGI
        m_dialogs->clear();
        pickFromMenu(card.widget(u"Line12"_s), u"actionElimina"_s);
        QVERIFY(m_dialogs->shown.isEmpty());
        QCOMPARE(fileBytes(card.path()), before);
    }

    // Esporta… from either window, by its shortcut: every format of the whole book or of the grid's
    // selected row, through a pending file: a cancel or a failure keeps the old file byte for byte.
    void exportFromTheWindows_data() { rowsFrom(u"exportFromTheWindows"_s); }

    void exportFromTheWindows()
    {
        QFETCH(bool, grid);
        QFETCH(QString, filter);
        QFETCH(QString, name);
        QFETCH(QString, clicks);
        QFETCH(QList<int>, selected);
        QFETCH(QString, answer);
        QFETCH(qint64, cancelAt);
        QFETCH(bool, written);
        Card card(contactsFrom(u"threeContacts"_s));
        QTemporaryDir out;
        const QString old = out.filePath(name.contains(u'.') ? name : name + u".vcf"_s);
        if (name.startsWith(u"cartella"_s)) {
            QVERIFY(QDir(out.path()).mkdir(name));
        } else {
            QVERIFY(writeBytes(old, "vecchio"));
        }
        QWidget* keys = card.widget(u"Text2"_s);
        if (grid) {
            BoundGrid* table = openTableView(card);
            for (const QString& click : clicks.split(u' ', Qt::SkipEmptyParts))
                clickSelector(table, click.right(1).toInt(),
                              click.startsWith(u'S')   ? Qt::ShiftModifier
                              : click.startsWith(u'C') ? Qt::ControlModifier
                                                       : Qt::NoModifier);
            keys = QApplication::focusWidget();
        }
        m_dialogs->clear();
        m_dialogs->fileAnswers = {out.filePath(name)};
        m_dialogs->filterAnswers = {filter};
        if (answer != u"Esc"_s)
            m_dialogs->yesNoAnswers = {true}; // export only the selection
        m_dialogs->cancelProgressAt = cancelAt;
        QTest::keySequence(keys, QKeySequence(Qt::CTRL | Qt::Key_E));
        QCOMPARE(m_dialogs->shown.first().kind, selected.isEmpty() ? u"file"_s : u"yesno"_s);
        if (answer == u"Esc"_s) { // nothing more is asked, nothing written
            QCOMPARE(m_dialogs->shown.size(), 1);
            QCOMPARE(fileBytes(old), QByteArray("vecchio"));
            // And the real question's Esc is its Cancel, not its No.
            const QString question = m_dialogs->shown.first().text;
            Dialogs::install(nullptr);
            whenModalShows([](QWidget* box) { QTest::keyClick(box, Qt::Key_Escape); });
            const auto real = Dialogs::instance().askYesNoCancel(keys, QString(), question);
            m_dialogs = &ScriptedDialogs::install();
            QCOMPARE(real, Dialogs::Answer::Cancel);
            return;
        }
        const QStringList left =
            QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QCOMPARE(left, QStringList{QFileInfo(old).fileName()}); // no temporary file stays
        if (!written) {
            if (!QFileInfo(old).isDir())
                QCOMPARE(fileBytes(old), QByteArray("vecchio"));
            QVERIFY(m_dialogs->shown.last().text.contains(u"annullata"_s) ||
                    m_dialogs->shown.last().icon == Dialogs::Icon::Critical);
            QVERIFY(m_dialogs->shown.last().text.contains(u"com'era"_s));
            return;
        }
        QVERIFY2(m_dialogs->shown.last().text.startsWith(u"Esportat"_s),
                 qPrintable(m_dialogs->shown.last().text));
        Contacts expected = vinzal::book::readAll(card.path()).value();
        if (!selected.isEmpty()) {
            Contacts only;
            for (int row : std::as_const(selected))
                only.append(expected.at(row));
            expected = only;
        }
        if (filter.contains(u"xlsx"_s)) {
            QVERIFY(fileBytes(old).startsWith("PK"));
            return;
        }
        const auto format = filter.startsWith(u"CSV per"_s) ? bookexport::Format::Spreadsheet
                            : filter.startsWith(u"CSV"_s)   ? bookexport::Format::Csv
                            : filter.contains(u"4.0"_s)     ? bookexport::Format::VCard4
                                                            : bookexport::Format::VCard3;
        QCOMPARE(fileBytes(old), bookexport::bytes(format, expected));
    }

    // Importa… from either window by its shortcut: the preview says what will happen before anything
    // is written, and may change a column's field; one transaction, so a cancel or a refusal leaves
    // the book byte for byte; the grid shows the new contacts at once.
    void importFromTheWindows_data() { rowsFrom(u"importFromTheWindows"_s); }

    void importFromTheWindows()
    {
        QFETCH(bool, grid);
        QFETCH(QString, by);
        QFETCH(QString, file);
        QFETCH(QString, change);
        QFETCH(qint64, cancelAt);
        QFETCH(QString, preview);
        QFETCH(int, added);
        QFETCH(QString, report);
        Card card(contactsFrom(u"threeContacts"_s));
        QTemporaryDir data;
        QString path = data.filePath(u"dati.csv"_s);
        QList<QUrl> dropped;
        if (file.contains(u'.')) {
            for (const QString& each : file.split(u'+'))
                dropped.append(QUrl::fromLocalFile(path = QFINDTESTDATA(u"data/csv/"_s + each)));
        } else if (file == u"web"_s) {
            dropped.append(QUrl(u"https://rubrica.example/contatti.vcf"_s));
        } else if (file == u"fifo"_s) { // opening it to read would wait for a writer forever
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        } else if (file == u"self"_s) {
            path = QDir(QDir::currentPath()).filePath(u"./Vinzal.mdb"_s);
        } else if (file == u"book"_s) { // its IDs 1 to 3, as this book's
            path = data.filePath(u"altra.mdb"_s);
            makeAddressBook(path, {contactsFrom(u"threeContacts"_s).at(1),
                                   {{nameField, u"Neri Sara"_s}, {u"Città"_s, u"Roma"_s}},
                                   {{nameField, u"Gialli Marco"_s}}});
        } else {
            QVERIFY(writeBytes(path, file == u"bad"_s
                                         ? QByteArray("Nome,Cognome\r\n\"Anna,Verdi\r\n")
                                         : bookexport::bytes(bookexport::Format::Csv,
                                                             vinzal::book::readAll(card.path()).value())));
        }
        QWidget* keys = card.widget(u"Text2"_s);
        BoundGrid* table = nullptr;
        if (grid) {
            table = openTableView(card);
            keys = QApplication::focusWidget();
        }
        const QByteArray before = fileBytes(card.path());
        m_dialogs->clear();
        m_dialogs->fileAnswers = {path};
        m_dialogs->cancelProgressAt = cancelAt;
        QString seen;
        m_dialogs->onPreview = [&](ImportPreview& shown) {
            if (change == u"keep"_s)
                shown.keepDuplicates = true;
            else if (!change.isEmpty()) {
                shown.columnChoices[shown.headers.indexOf(change.section(u'=', 0, 0))] =
                    change.section(u'=', 1);
                shown.reread();
            }
            if (!seen.isEmpty())
                seen += u"; "_s;
            seen += u"%1/%2 %3"_s.arg(shown.total)
                        .arg(shown.duplicates)
                        .arg(shown.first.isEmpty() ? QString() : shown.first.first()[Field::Nome].toText());
            if (!shown.notes.isEmpty())
                seen += u" — "_s + shown.notes.join(u" — "_s);
            return true;
        };
        const QString box = by.section(u':', 1);
        const QString boxText = box.isEmpty() ? QString() : card.text(box);
        if (by != u"keys"_s) { // as a file manager drops them, with their names as text too
            if (dropped.isEmpty())
                dropped.append(QUrl::fromLocalFile(path));
            QWidget* window = table ? static_cast<QWidget*>(tableView()) : &card.form();
            if (!box.isEmpty()) {
                window = card.widget(box);
                if (auto* scrolled = qobject_cast<QAbstractScrollArea*>(window))
                    window = scrolled->viewport(); // where a scrolled box takes its drops
            }
            QVERIFY(window->acceptDrops());
            QMimeData files;
            files.setUrls(dropped);
            files.setText(path);
            QDragEnterEvent enter(QPoint(4, 4), Qt::CopyAction | Qt::MoveAction, &files, Qt::LeftButton,
                                  Qt::NoModifier);
            QApplication::sendEvent(window, &enter);
            QCOMPARE(enter.isAccepted(), file != u"web"_s);
            QCOMPARE(enter.dropAction(), Qt::CopyAction); // never a move: the file stays where it is
            QDropEvent drop(QPointF(4, 4), Qt::CopyAction | Qt::MoveAction, &files, Qt::LeftButton,
                            Qt::NoModifier);
            QApplication::sendEvent(window, &drop);
            QCOMPARE(drop.isAccepted(), file != u"web"_s);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall); // once the drop is over
        } else {
            QTest::keySequence(keys, QKeySequence(Qt::CTRL | Qt::Key_I));
        }
        QCOMPARE(seen, preview);
        if (!box.isEmpty())
            QCOMPARE(card.text(box), boxText);
        QCOMPARE(names(card.path()).size(), 3 + added);
        QVariantList ids; // new ones, whatever the file said
        for (int id = 1; id <= 3 + added; ++id)
            ids.append(qlonglong(id));
        QCOMPARE(query(card.path(), u"SELECT ID FROM Nomelia ORDER BY ID"_s), ids);
        if (added == 0 && change.isEmpty())
            QCOMPARE(fileBytes(card.path()), before);
        if (table)
            QTRY_COMPARE(table->model()->rowCount(), 3 + added); // told once the import has committed
        if (report.isEmpty()) {
            QCOMPARE(m_dialogs->shown.size(), 0);
            return;
        }
        const QString said = m_dialogs->shown.last().text;
        QVERIFY2(said.contains(report), qPrintable(said));
    }

    // The real preview: each column of the file is named by its heading beside the list box of its
    // field (by its place when the heading is missing or repeated, and as plain words); a field chosen
    // there by the keyboard (Alt+V goes to the first) is the one the file is read again with.
    void previewColumnsByKeyboard()
    {
        ImportPreview preview;
        preview.file = u"dati.csv"_s;
        preview.total = 1;
        preview.headers = {u"Nome"_s, u"Telefono"_s, u"Telefono"_s, QString(), u"<b>A&B</b>"_s};
        preview.choices = {u"Cognome e nome o denominazione"_s, u"Telefono casa"_s, u"(non importare)"_s};
        preview.columnChoices = {preview.choices.at(0), preview.choices.at(1), preview.choices.at(2),
                                 preview.choices.at(2), preview.choices.at(2)};
        QStringList reread;
        preview.reread = [&] { reread.append(preview.columnChoices.join(u',')); };
        QStringList labels;
        whenModalShows([&](QWidget* modal) {
            const auto close = qScopeGuard([modal] { static_cast<QDialog*>(modal)->reject(); });
            for (int column = 1; column <= 5; ++column) {
                auto* choice = modal->findChild<QComboBox*>(u"column%1"_s.arg(column));
                QVERIFY(choice);
                for (auto* label : choice->parentWidget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
                    if (label->buddy() == choice && label->textFormat() == Qt::PlainText)
                        labels.append(label->text());
            }
            // Alt+V, the letter of the columns, goes to the first column's field.
            activate(modal);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_V, Qt::AltModifier);
            QCOMPARE(QApplication::focusWidget()->objectName(), u"column1"_s);
            auto* phone = modal->findChild<QComboBox*>(u"column2"_s);
            phone->setFocus();
            QTest::keyClick(phone, Qt::Key_Down);
        });
        QtDialogs real;
        QVERIFY(!static_cast<Dialogs&>(real).reviewImport(nullptr, preview));
        QCOMPARE(labels, (QStringList{u"«Nome»:"_s, u"«Telefono» (colonna 2):"_s,
                                      u"«Telefono» (colonna 3):"_s, u"Colonna 4:"_s, u"«<b>A&&B</b>»:"_s}));
        QCOMPARE(reread, QStringList{u"Cognome e nome o denominazione,(non importare),(non importare),"
                                     u"(non importare),(non importare)"_s});
    }

    // The real preview's words agree with the number of contacts already in the book.
    void previewWordsAgreeWithTheCount()
    {
        for (const auto& [duplicates, offered] :
             {std::pair{1, u"Aggiungere comunque il contatto già presente"_s},
              std::pair{2, u"Aggiungere comunque i 2 contatti già presenti"_s}}) {
            ImportPreview preview;
            preview.file = u"dati.vcf"_s;
            preview.total = 3;
            preview.duplicates = duplicates;
            preview.reread = [] {};
            QString seen;
            whenModalShows([&seen](QWidget* modal) {
                if (auto* keep = modal->findChild<QCheckBox*>(u"keepDuplicates"_s))
                    seen = keep->text().remove(u'&');
                QTest::keyClick(modal, Qt::Key_Escape);
            });
            QtDialogs real;
            QVERIFY(!static_cast<Dialogs&>(real).reviewImport(nullptr, preview));
            QCOMPARE(seen, offered);
        }
    }

    // Every window over the card and the grid, as the real dialogs show it, at the application's
    // font and at a large one (CTest runs it at 150% and 200% too): each button is reached by Alt and
    // a letter or by a key of its own, no letter twice in a window; Tab from the first control goes
    // round every control and comes back, out of a table rather than from cell to cell; nothing
    // overlaps, is cut or lies outside the window. Each entry of the windows' menu has a letter or a
    // shortcut, no letter twice.
    void everyWindowByKeyboardAtAnySize()
    {
        QStringList problems;
        qsizetype windows = 0;
        const auto describe = [](const QWidget* w) {
            const auto* button = qobject_cast<const QAbstractButton*>(w);
            return w->window()->windowTitle() + u": "_s + (button ? button->text() : QString()) + u' ' +
                   QString::fromLatin1(w->metaObject()->className()) + u' ' + w->objectName();
        };
        const auto keysOf = [&](QWidget* window) {
            QList<QKeySequence> letters;
            for (QWidget* w : window->findChildren<QWidget*>()) {
                auto* button = qobject_cast<QAbstractButton*>(w);
                auto* label = qobject_cast<QLabel*>(w);
                auto* group = qobject_cast<QGroupBox*>(w); // its letter goes to the controls inside
                if (!w->isVisible() ||
                    !((button && button->focusPolicy() != Qt::NoFocus) || (label && label->buddy()) || group))
                    continue;
                const QKeySequence letter = QKeySequence::mnemonic(button  ? button->text()
                                                                   : label ? label->text()
                                                                           : group->title());
                if (button && letter.isEmpty() && button->shortcut().isEmpty())
                    problems << describe(w) + u" has no access key"_s;
                else if (letters.contains(letter))
                    problems << describe(w) + u" has a letter already taken"_s;
                if (!letter.isEmpty())
                    letters << letter;
            }
        };
        const auto tabGoesRound = [&](QWidget* window) {
            const auto taker = [](QWidget* w) {
                while (w->focusProxy())
                    w = w->focusProxy();
                return w;
            };
            QSet<QWidget*> controls;
            for (QWidget* w : window->findChildren<QWidget*>())
                if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
                    controls.insert(taker(w));
            QWidget* start = activate(window);
            if (!start)
                return problems.append(window->windowTitle() + u": no control has the keyboard"_s);
            QSet<QWidget*> visited{start};
            QWidget* at = start;
            for (qsizetype presses = 0; presses < 2 * controls.size() + 20; ++presses) {
                QTest::keyClick(at, Qt::Key_Tab);
                at = QApplication::focusWidget();
                if (!at || (at == start && visited.size() > 1)) // a text's links are passed in it
                    break;
                visited.insert(at);
            }
            if (at != start)
                problems << describe(start) + u": Tab does not come back to it"_s;
            for (QWidget* control : std::as_const(controls)) {
                if (!visited.contains(control))
                    problems << describe(control) + u": Tab never reaches it"_s;
                // A control in a table's cell has no label beside it to be read by.
                if (qobject_cast<QAbstractItemView*>(control->parentWidget()->parentWidget()) &&
                    control->accessibleName().isEmpty())
                    problems << describe(control) + u": in a table without a name"_s;
                // A list box's own name is its choice: a screen reader says what it asks by the label
                // beside it whose buddy it is.
                const auto labels =
                    control->parentWidget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
                if (qobject_cast<QComboBox*>(control) &&
                    std::none_of(labels.begin(), labels.end(),
                                 [&](QLabel* l) { return l->buddy() == control; }))
                    problems << describe(control) + u": a list box without a label"_s;
            }
        };
        const auto laidOut = [&](QWidget* window) {
            // The window's own controls, not the parts of a box, a list or a table.
            const auto own = [window](const QWidget* w) {
                for (const QWidget* p = w->parentWidget(); p != window; p = p->parentWidget())
                    if (!p ||
                        !(p->metaObject() == &QWidget::staticMetaObject ||
                          qobject_cast<const QSplitter*>(p) || qobject_cast<const QDialogButtonBox*>(p)))
                        return false;
                return true;
            };
            for (QWidget* w : window->findChildren<QWidget*>()) {
                if (!w->isVisible() || !own(w))
                    continue;
                if (!window->rect().contains(QRect(w->mapTo(window, QPoint()), w->size())))
                    problems << describe(w) + u" lies outside the window"_s;
                const auto* label = qobject_cast<const QLabel*>(w);
                const QSize least = w->minimumSizeHint();
                if (label && label->wordWrap() ? w->height() < w->heightForWidth(w->width())
                                               : w->width() < least.width() || w->height() < least.height())
                    problems << describe(w) + u" is cut"_s;
                for (QWidget* other : w->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                    if (other < w && other->isVisible() && other->geometry().intersects(w->geometry()))
                        problems << describe(w) + u" overlaps "_s + describe(other);
            }
        };
        // Pictures of the windows with large type, one for each scale, for a person to look at.
        const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR");
        bool pictures = false;
        const auto inspect = [&](QWidget* window) {
            ++windows;
            if (pictures && !window->objectName().isEmpty())
                window->grab().save(QCoreApplication::applicationDirPath() + u'/' + window->objectName() +
                                    (scale.isEmpty() ? QString() : u'-' + scale) + u".png"_s);
            keysOf(window);
            laidOut(window);
            tabGoesRound(window);
            for (auto* view : window->findChildren<QAbstractItemView*>())
                if (view->tabKeyNavigation())
                    problems << describe(view) + u": Tab walks its cells"_s;
            // A column is as wide as its heading at least.
            for (auto* header : window->findChildren<QHeaderView*>())
                for (int column = 0; header->isVisible() && header->orientation() == Qt::Horizontal &&
                                     column < header->count();
                     ++column)
                    if (header->sectionSize(column) < header->sectionSizeHint(column))
                        problems << describe(header) + u": the heading of column %1 is cut"_s.arg(column);
        };

        QList<Person> people = contactsFrom(u"threeContacts"_s);
        people.append(people.first()); // a group in the duplicates window
        Card card(people);
        QtDialogs real;
        Dialogs& dialogs = real;
        ImportPreview preview;
        preview.file = u"dati.csv"_s;
        preview.total = 2;
        preview.duplicates = 1;
        preview.first = Contacts(2);
        preview.headers = {u"Nome"_s, u"Telefono"_s};
        preview.choices = {u"Cognome e nome o denominazione"_s, u"Telefono casa"_s, u"(non importare)"_s};
        preview.columnChoices = {preview.choices.at(0), preview.choices.at(1)};
        preview.encodings = {u"UTF-8"_s, u"Windows-1252"_s};
        preview.encoding = u"UTF-8"_s;
        preview.reread = [] {};
        PrintChoice choice;
        choice.selected = 2;
        choice.drawPage = [](const PrintChoice&, qint64, QImage&, qint64* pages) {
            *pages = 2;
            return QString();
        };
        const std::function<void()> modals[] = {
            [&] { dialogs.reviewImport(nullptr, preview); },
            [&] { dialogs.askPrintOptions(nullptr, choice); },
            [&] { dialogs.askYesNo(nullptr, u"Domanda"_s, u"Eliminare il contatto?"_s); },
            [&] { dialogs.askYesNoCancel(nullptr, u"Domanda"_s, u"Esportare solo quelle?"_s); },
            [&] { dialogs.inform(nullptr, u"Avviso"_s, u"Nome non trovato."_s, Dialogs::Icon::Information); },
            [&] { dialogs.askText(nullptr, u"Ricerca"_s, u"Immettere il nome da ricercare:"_s); },
            [&] {
                dialogs.askItem(nullptr, u"Tabella"_s, u"Quale tabella?"_s, {u"Uno"_s, u"Due"_s});
            }};
        const QFont normal = QApplication::font();
        const auto restore = qScopeGuard([&] { QApplication::setFont(normal); });
        for (const qreal points : {normal.pointSizeF(), 18.0}) {
            QFont font = normal;
            font.setPointSizeF(points);
            QApplication::setFont(font);
            pictures = points > normal.pointSizeF();
            for (const auto& open : modals) {
                whenModalShows([&](QWidget* modal) {
                    inspect(modal);
                    static_cast<QDialog*>(modal)->reject();
                });
                open();
            }
            auto progress = dialogs.startProgress(nullptr, u"Esportazione"_s, u"Contatti scritti"_s);
            dialogs.showDocument(nullptr, u"Guida di Vinzal"_s, u"Testo della [guida](#guida)."_s);
            auto duplicates = std::make_unique<DuplicatesWindow>(card.path());
            duplicates->show();
            QTRY_VERIFY(!duplicates->searching());
            for (QWidget* window : QApplication::topLevelWidgets())
                if (window->objectName() == u"progressDialog"_s ||
                    window->objectName() == u"documentWindow"_s || window == duplicates.get()) {
                    window->show();
                    inspect(window);
                    if (window->objectName() == u"documentWindow"_s)
                        window->close();
                }
            QCoreApplication::processEvents();
        }
        QCOMPARE(windows, 2 * 10);

        BoundGrid* grid = openTableView(card);
        laidOut(grid->window());
        for (QWidget* window : {static_cast<QWidget*>(&card.form()), grid->window()})
            for (QMenu* menu : window->findChildren<QMenu*>()) {
                QList<QKeySequence> letters;
                for (QAction* action : menu->actions()) {
                    const QKeySequence letter = QKeySequence::mnemonic(action->text());
                    if (!action->isSeparator() && letter.isEmpty() && action->shortcut().isEmpty())
                        problems << window->windowTitle() + u": "_s + action->text() + u" has no key"_s;
                    if (!letter.isEmpty() && letters.contains(letter))
                        problems << window->windowTitle() + u": "_s + action->text() +
                                        u" has a letter taken"_s;
                    letters << letter;
                }
            }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }

    // Stampa… (Ctrl+P): labels from a start position, the card, the list from the grid; a cancel
    // prints nothing. The "printer" is a PDF file, read back with pdftotext.
    void printFromTheWindows_data() { rowsFrom(u"printFromTheWindows"_s); }

    void printFromTheWindows()
    {
        QFETCH(bool, grid);
        QFETCH(QString, clicks);
        QFETCH(int, layout);
        QFETCH(int, start);
        QFETCH(qint64, cancelAt);
        QFETCH(QString, target);
        QFETCH(int, remark);
        QFETCH(QString, options);
        QFETCH(QString, text);
        QFETCH(QPointF, firstName);
        QFETCH(QString, said);
        if (target == u"full"_s && !m_disk.mounted())
            QSKIP("A full disk is a tmpfs, which only root can mount: not tested here.");
        QList<Person> people = contactsFrom(u"threeContacts"_s);
        QStringList remarkLines;
        for (int i = 1; i <= remark; ++i)
            remarkLines.append(u"riga %1"_s.arg(i));
        if (remark > 0)
            people[0].append({u"Osservazioni"_s, remarkLines.join(u'\n')});
        Card card(people);
        QTemporaryDir out;
        const QString folder = target == u"full"_s ? m_disk.path() : out.path();
        for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
            QVERIFY(QFile::remove(folder + u'/' + name));
        const QString pdf = folder + u"/stampa.pdf"_s;
        if (target != u"new"_s)
            QVERIFY(writeBytes(pdf, "vecchio"));
        if (target == u"full"_s) { // what is left of the disk goes to another file
            QFile filler(folder + u"/altro"_s);
            QVERIFY(filler.open(QIODevice::WriteOnly));
            while (filler.write(QByteArray(4096, 'x')) == 4096 && filler.flush()) {
            }
        }
        const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        QWidget* keys = card.widget(u"Text2"_s);
        if (grid) {
            BoundGrid* table = openTableView(card);
            for (const QString& click : clicks.split(u' ', Qt::SkipEmptyParts))
                clickSelector(table, click.right(1).toInt(),
                              click.startsWith(u'S')   ? Qt::ShiftModifier
                              : click.startsWith(u'C') ? Qt::ControlModifier
                                                       : Qt::NoModifier);
            keys = QApplication::focusWidget();
        }
        m_dialogs->clear();
        if (layout < 0) { // the name search, from the start
            m_dialogs->textAnswers = {u"A"_s};
            card.click(u"Command1"_s);
            layout = 0;
        }
        m_dialogs->printFile = pdf;
        m_dialogs->cancelProgressAt = cancelAt;
        qint64 previewPages = 0;
        m_dialogs->onPrintOptions = [&](PrintChoice& choice) {
            choice.layout = PrintChoice::Layout(layout);
            choice.sheet = u"2x7"_s;
            choice.start = start;
            choice.ulteriore = options.contains(u"ulteriore"_s);
            choice.withoutAddress = options.contains(u"senzaIndirizzo"_s);
            if (choice.selected != clicks.split(u' ', Qt::SkipEmptyParts).size() ||
                choice.onlySelected != (choice.selected > 0))
                return false; // the selected rows offered, as they were chosen
            // The preview draws the same choice, its first page and its last.
            QImage page(210, 297, QImage::Format_RGB32);
            return choice.drawPage(choice, 0, page, &previewPages).isEmpty() &&
                   choice.drawPage(choice, previewPages - 1, page, &previewPages).isEmpty();
        };
        QTest::keySequence(keys, QKeySequence(Qt::CTRL | Qt::Key_P));
        QStringList expected = files; // and no temporary file
        if (target == u"new"_s && cancelAt < 0)
            expected.append(u"stampa.pdf"_s);
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), expected);
        if (cancelAt >= 0 || target == u"full"_s) {
            const auto& said = m_dialogs->shown.last();
            QVERIFY2(cancelAt >= 0
                         ? said.text.contains(u"annullata"_s)
                         : said.icon == Dialogs::Icon::Critical && said.text.contains(u"disco è pieno"_s) &&
                               said.text.contains(u"stampa.pdf»"_s),
                     qPrintable(said.text));
            if (target != u"new"_s)
                QCOMPARE(fileBytes(pdf), QByteArray("vecchio"));
            return;
        }
        const QList<Word> printed = wordsOf(pdf);
        QVERIFY2(fileBytes(pdf).startsWith("%PDF") && (!printed.isEmpty() || text.isEmpty()),
                 "pdftotext (poppler-utils) is needed");
        if (!printed.isEmpty())
            QCOMPARE(printed.last().page, previewPages);
        if (said.isEmpty())
            QCOMPARE(m_dialogs->shown.last().kind, u"progress"_s);
        else
            QVERIFY2(m_dialogs->shown.last().text.contains(said), qPrintable(m_dialogs->shown.last().text));
        if (text.isEmpty())
            for (const Word& each : printed)
                QVERIFY2(each.text != u"Rossi"_s, "a contact without an address was printed");
        QStringList words;
        QPointF first;
        for (const Word& each : printed) {
            if (words.isEmpty() && each.text == u"Rossi"_s)
                first = each.at;
            if (!words.isEmpty() || each.text == text.section(u' ', 0, 0))
                words.append(each.text);
        }
        QVERIFY2(words.join(u' ').contains(text), qPrintable(words.join(u' ')));
        if (!firstName.isNull())
            QVERIFY2(std::abs(first.x() - firstName.x()) < 1 && std::abs(first.y() - firstName.y()) < 1.5,
                     qPrintable(u"%1, %2"_s.arg(first.x()).arg(first.y())));
    }

    // The file dialogs propose the folder used last, Importa…'s and Esporta…'s alike, and the print
    // preview opens on the choices printed last; all of it kept in the settings, which the tests keep
    // in a folder of their own.
    void theWindowsRememberTheLastFolderAndPrintChoices()
    {
        QVERIFY2(QSettings().fileName().startsWith(QDir::tempPath()), qPrintable(QSettings().fileName()));
        Card card(contactsFrom(u"threeContacts"_s));
        QWidget* keys = card.widget(u"Text2"_s);
        const auto proposed = [&](const QKeySequence& shortcut) {
            m_dialogs->clear();
            QTest::keySequence(keys, shortcut); // and the file dialog cancelled
            return m_dialogs->shown.value(0).offered.value(0);
        };
        QCOMPARE(proposed(Qt::CTRL | Qt::Key_E), u"rubrica.csv"_s); // nothing remembered yet
        QTemporaryDir folder;
        m_dialogs->fileAnswers = {folder.filePath(u"r.csv"_s)};
        QCOMPARE(proposed(Qt::CTRL | Qt::Key_E), u"rubrica.csv"_s);
        QVERIFY(QFileInfo::exists(folder.filePath(u"r.csv"_s)));
        QCOMPARE(proposed(Qt::CTRL | Qt::Key_E), folder.filePath(u"rubrica.csv"_s));
        QCOMPARE(proposed(Qt::CTRL | Qt::Key_I), folder.path());
        const QString csv = QFINDTESTDATA(u"data/csv/google_en.csv"_s);
        m_dialogs->fileAnswers = {csv};
        proposed(Qt::CTRL | Qt::Key_I);
        QCOMPARE(names(card.path()).size(), 5);
        QCOMPARE(proposed(Qt::CTRL | Qt::Key_E), QFileInfo(csv).absoluteDir().filePath(u"rubrica.csv"_s));
        // A folder that has gone since is not proposed.
        const QString gone = folder.path();
        m_dialogs->fileAnswers = {gone + u"/r.vcf"_s};
        m_dialogs->filterAnswers = {u"vCard 4.0 (*.vcf)"_s};
        proposed(Qt::CTRL | Qt::Key_E);
        QVERIFY(folder.remove());
        QCOMPARE(proposed(Qt::CTRL | Qt::Key_E), u"rubrica.csv"_s);

        // Printed once: the next preview offers the same choices.
        PrintChoice chosen;
        chosen.layout = PrintChoice::Layout::Etichette;
        chosen.sheet = u"2x7"_s;
        chosen.margin = 6.5;
        chosen.start = 5;
        chosen.ulteriore = true;
        chosen.withoutAddress = true;
        QTemporaryDir out;
        m_dialogs->printFile = out.filePath(u"stampa.pdf"_s);
        PrintChoice offered;
        for (bool print : {true, false}) {
            m_dialogs->onPrintOptions = [&](PrintChoice& choice) {
                offered = choice;
                if (print) {
                    choice.layout = chosen.layout;
                    choice.sheet = chosen.sheet;
                    choice.margin = chosen.margin;
                    choice.start = chosen.start;
                    choice.ulteriore = chosen.ulteriore;
                    choice.withoutAddress = chosen.withoutAddress;
                }
                return print;
            };
            QTest::keySequence(keys, QKeySequence(Qt::CTRL | Qt::Key_P));
        }
        QVERIFY(QFileInfo::exists(m_dialogs->printFile));
        const auto choices = [](const PrintChoice& c) {
            return u"%1 %2 %3 %4 %5 %6"_s.arg(int(c.layout))
                .arg(c.sheet)
                .arg(c.margin)
                .arg(c.start)
                .arg(c.ulteriore)
                .arg(c.withoutAddress);
        };
        QCOMPARE(choices(offered), choices(chosen));
        // The card printed last is not offered where there is none to print: an empty book's preview
        // opens on the list.
        m_dialogs->onPrintOptions = [&](PrintChoice& choice) {
            choice.layout = PrintChoice::Layout::Scheda;
            return true;
        };
        QTest::keySequence(keys, QKeySequence(Qt::CTRL | Qt::Key_P));
        Card empty(QList<Person>{});
        m_dialogs->onPrintOptions = [&](PrintChoice& choice) {
            offered = choice;
            return false;
        };
        QTest::keySequence(empty.widget(u"Text2"_s), QKeySequence(Qt::CTRL | Qt::Key_P));
        QCOMPARE(offered.haveCard, false);
        QCOMPARE(offered.layout, PrintChoice::Layout::Elenco);
    }

    // The preview reads only the page it shows, finding it from the pages it has seen: whatever
    // order the pages are turned in, each holds its slice of the order, and together they hold
    // every contact once. 130 contacts added out of the order of their cities.
    void previewPagesAreSlicesOfTheOrder_data() { rowsFrom(u"previewPagesAreSlicesOfTheOrder"_s); }

    void previewPagesAreSlicesOfTheOrder()
    {
        QFETCH(int, layout);
        QFETCH(int, start);
        QFETCH(QString, index);
        QFETCH(int, longEvery);
        QFETCH(QList<int>, turns);
        QList<Person> people;
        for (int i = 0; i < 130; ++i) {
            people.append({{nameField, u"N%1"_s.arg(i)},
                           {u"Città"_s, u"C%1"_s.arg((i * 47) % 130, 3, 10, QChar(u'0'))}});
            if (longEvery > 0 && i % longEvery == 0)
                people.last().append({u"Indirizzo"_s, u"Via della Repubblica Italiana numero civico 1234 "
                                                      u"scala B interno 56 presso lo studio associato"_s});
        }
        QTemporaryDir dir;
        const QString book = dir.filePath(u"Vinzal.mdb"_s);
        makeAddressBook(book, people);
        printing::Request request;
        request.book = book;
        request.index = index;
        request.layout = printing::Layout(layout);
        request.sheet.start = start;
        // Labels with long addresses leave off the contacts without one.
        const bool leftOff = layout == 1 && longEvery > 0;
        request.withoutAddress = !leftOff;
        auto pages = printing::Pages::open(request);
        QVERIFY(pages);
        QVERIFY(!pages.value()->exact()); // opening read only as far as the first page
        QStringList expected; // cities in the order, page by page
        for (int at = 0; at < 130; ++at) {
            int i = at; // the contact at that place in the order
            if (!index.isEmpty())
                while ((i * 47) % 130 != at)
                    i = (i + 1) % 130;
            if (!leftOff || i % longEvery == 0)
                expected.append(u"C%1"_s.arg((i * 47) % 130, 3, 10, QChar(u'0')));
        }
        // The cities on each printed page: the preview's pages are the same.
        const QString pdf = dir.filePath(u"stampa.pdf"_s);
        QVERIFY(printing::writePdf(pdf, false, request));
        static const QRegularExpression city(u"^C[0-9]{3}$"_s);
        QList<QStringList> printed;
        for (const Word& each : wordsOf(pdf)) {
            while (printed.size() < each.page)
                printed.append(QStringList());
            if (city.match(each.text).hasMatch())
                printed.last().append(each.text);
        }
        QStringList all;
        for (const QStringList& onPage : std::as_const(printed))
            all += onPage;
        QCOMPARE(all, expected);
        const qint64 perPage = layout == 0 ? 60 : 24, first = perPage - (start - 1);
        if (longEvery == 0) // a line a contact: the first page's estimate is the count
            QCOMPARE(pages.value()->count(), 1 + (130 - first + perPage - 1) / perPage);
        for (int turn : std::as_const(turns)) {
            const qint64 page = turn < 0 ? pages.value()->exactCount().value() - 1 : turn;
            Contacts on;
            QVERIFY(pages.value()->contactsOn(page, on));
            QStringList cities;
            for (const Contact& contact : std::as_const(on))
                if (!leftOff || !contact[Field::Indirizzo].isNull())
                    cities.append(contact[Field::Citta].toText());
            QCOMPARE(cities, printed.value(page));
            if (longEvery == 0) {
                const qint64 from = page == 0 ? 0 : first + (page - 1) * perPage;
                QCOMPARE(cities, expected.mid(from, page == 0 ? first : perPage));
            }
        }
        QCOMPARE(pages.value()->exactCount().value(), printed.size());
        QVERIFY(pages.value()->exact());
    }

    // The pages are drawn from short reads, a batch at a time: between them no lock is held, so a
    // writer to the book (another window, another program) gets in while a long print is written,
    // in the order of the IDs and in that of an index.
    void aWriterGetsInWhilePagesAreDrawn_data()
    {
        QTest::addColumn<QString>("index");
        QTest::newRow("by ID") << QString();
        QTest::newRow("by city") << u"Città"_s;
    }

    void aWriterGetsInWhilePagesAreDrawn()
    {
        QFETCH(QString, index);
        QList<Person> people;
        for (int i = 0; i < 1200; ++i)
            people.append({{nameField, u"N%1"_s.arg(i)}, {u"Città"_s, u"C%1"_s.arg(i % 7)}});
        QTemporaryDir dir;
        const QString book = dir.filePath(u"Vinzal.mdb"_s);
        makeAddressBook(book, people);
        auto writer = sql::Database::openFile(book, sql::Database::FileMode::ReadWrite, u"test"_s);
        QVERIFY(writer);
        printing::Request request;
        request.book = book;
        request.index = index;
        QStringList failed;
        qint64 writes = 0;
        request.progress = [&](qint64 done, qint64) {
            sql::Statement update(*writer.value(), u"UPDATE Nomelia SET Fax = ? WHERE ID = 1"_s, u"test"_s);
            update.bind(Value::text(QByteArray::number(done)));
            if (auto run = update.run(); !run)
                failed.append(run.error().fullText());
            ++writes;
            return true;
        };
        QVERIFY(printing::writePdf(dir.filePath(u"stampa.pdf"_s), false, request));
        QVERIFY(writes >= 3);
        QCOMPARE(failed, QStringList());
    }
};

QTEST_MAIN(TestWindowMenu)
#include "test_window_menu.moc"
