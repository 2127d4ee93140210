/*
 * Checks how the site list editor saves: the bytes written, what the store holds afterward, and
 * when it refuses to write or asks first. init calls the fixture's StartTest, so each test gets a
 * fresh scratch folder, an empty store, a list path, and handlers that record messages and return
 * a scripted answer to questions. A typical test puts bytes on disk, sometimes loads them with
 * LoadSiteList, opens the editor, replaces the text box and clicks save. It then compares the file
 * bytes, the store's rows and the dialog result. Rows lists the store's top row first, which is
 * the file's last line, so expected rows run in reverse file order. The last test calls
 * WriteFailureReason directly, with no file involved.
 */
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "editor_window_fixture.h"
#include "files/atomic_file.h"
#include "gui/common/gbk_qstring.h"
#include "gui/editor/site_list_editor_window.h"
#include "sitelist/row_store.h"
#include "sitelist/site_list_file.h"
#include "support/gbk.h"
#include "window_test_main.h"

namespace tarvelo {

using test::Gbk;
using test::Put;
using test::Row;
using test::Rows;

// How the list editor saves: the bytes it writes, what it keeps, and when it will not
// write over the file.
class EditorWindowSaveTest : public QObject, private test::EditorWindowFixture {
    Q_OBJECT

    // moc reads the slots from this section, whatever the access before it.
private Q_SLOTS:  // NOLINT(readability-redundant-access-specifiers)
    // Without a scratch folder there is nowhere to keep the list, so the test fails here.
    void init() { QVERIFY(StartTest()); }

    void saveWritesGbkWithCrLfAndReloads_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("rows");

        // Each LF becomes CR LF and the text is written as GBK. The rows read b.com first because
        // the store's top row is the file's last line.
        QTest::newRow("final line break") << QStringLiteral("a.com|k1,k2\nb.com|空\n")
                                          << QByteArray::fromStdString(Gbk("a.com|k1,k2\r\nb.com|空\r\n"))
                                          << QStringList{QStringLiteral("b.com|空"), QStringLiteral("a.com|k1,k2")};
        // Save adds no final line break the text did not have: the file ends in "b.com|k".
        QTest::newRow("no final line break") << QStringLiteral("a.com|k\nb.com|k") << QByteArray("a.com|k\r\nb.com|k")
                                             << QStringList{QStringLiteral("b.com|k"), QStringLiteral("a.com|k")};
        // Empty text writes an empty file and leaves the store with no rows.
        QTest::newRow("empty") << QString() << QByteArray() << QStringList{};
        // Leading spaces and upper-case schemes are kept byte for byte, in both the file and the
        // store.
        QTest::newRow("spaces and schemes that pass")
            << QStringLiteral(" a.com | k\nHTTPS://b.com|HTTP://k\n")
            << QByteArray(" a.com | k\r\nHTTPS://b.com|HTTP://k\r\n")
            << QStringList{QStringLiteral("HTTPS://b.com|HTTP://k"), QStringLiteral(" a.com | k")};
    }

    void saveWritesGbkWithCrLfAndReloads()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, rows);

        // The file and the store start with other content, so the check shows that both are
        // replaced.
        Put(file_, "old.com|k\r\n");
        store_.InsertRows(0, {Row("x.com", "k"), Row("y.com", "k")});
        const auto window = Open();
        Box(window.get())->setPlainText(text);
        QTest::mouseClick(SaveButton(window.get()), Qt::LeftButton);

        QCOMPARE(messages_, QStringList{});
        QCOMPARE(QByteArray::fromStdString(ReadWholeFile(file_)), bytes);
        QCOMPARE(Rows(store_), rows);
        // A successful save accepts the dialog and hides it.
        QCOMPARE(window->result(), int(QDialog::Accepted));
        QVERIFY(!window->isVisible());
    }

    void unchangedSaveKeepsTheFileAndTheOrder()
    {
        const std::string original = Gbk("a|1\r\nb|优化,seo\r\nc|3\r\n");
        Put(file_, original);
        LoadSiteList(store_, file_);
        const QStringList loaded{QStringLiteral("c|3"), QStringLiteral("b|优化,seo"), QStringLiteral("a|1")};
        QCOMPARE(Rows(store_), loaded);
        // After a ranking the row shows its result; the file keeps the keywords.
        store_.WriteCell(store_.CurrentGeneration(), 1, kColumnKeywordRanking, Gbk("seo【2】页 "),
                         {Outcome::kAnswered, ""});

        // The box keeps its loaded text. The temporary editor lives until the end of this
        // statement, so the click happens while it exists.
        Open()->findChild<QPushButton*>(QStringLiteral("按钮1"))->click();
        QCOMPARE(ReadWholeFile(file_), original);
        QCOMPARE(Rows(store_), loaded);

        // A second save from a fresh editor gives the same bytes and rows.
        Open()->findChild<QPushButton*>(QStringLiteral("按钮1"))->click();
        QCOMPARE(ReadWholeFile(file_), original);
        QCOMPARE(Rows(store_), loaded);
        QCOMPARE(messages_, QStringList{});
    }

    // What the list does not show, a third field and what follows, is written back.
    void aSaveKeepsWhatFollowsTheKeywords()
    {
        // Fields after the keywords, including an empty trailing field and an empty keyword field,
        // must survive a save.
        const std::string original = Gbk("a.com|k|备注|more\r\nb.com|j|\r\nc.com||x\r\n");
        Put(file_, original);
        // A load that refuses nothing returns an empty value; the refusal tests below check
        // has_value instead.
        QVERIFY(!LoadSiteList(store_, file_));
        const auto window = Open();
        // The box shows each whole line, extra fields included, with LF line ends.
        QCOMPARE(Box(window.get())->toPlainText(), QStringLiteral("a.com|k|备注|more\nb.com|j|\nc.com||x\n"));
        QTest::mouseClick(SaveButton(window.get()), Qt::LeftButton);
        QCOMPARE(messages_, QStringList{});
        QCOMPARE(ReadWholeFile(file_), original);
        // Row 2 is a.com because of the reversed order, and its keywords stop at the second field.
        QCOMPARE(store_.ReadKeywords(2), std::string("k"));
    }

    // A list written with LF line ends reads line by line and is saved with CR LF.
    void anLfListIsSavedWithCrLf()
    {
        Put(file_, "a.com|k1\nb.com|k2\n");
        QVERIFY(!LoadSiteList(store_, file_));
        QCOMPARE(Rows(store_), (QStringList{QStringLiteral("b.com|k2"), QStringLiteral("a.com|k1")}));
        Open()->findChild<QPushButton*>(QStringLiteral("按钮1"))->click();
        QCOMPARE(messages_, QStringList{});
        // The file on disk is unchanged since loading, so save asks nothing.
        QCOMPARE(questions_, QStringList{});
        QCOMPARE(ReadWholeFile(file_), std::string("a.com|k1\r\nb.com|k2\r\n"));
    }

    void aListThatCouldNotBeReadIsNeverSavedOver_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("line");
        QTest::newRow("zero byte") << QByteArray("a.com|k\r\nb.com|\0k\r\n", 19) << QStringLiteral("第 2 行");
        QTest::newRow("not GBK") << QByteArray("a.com|k\n\nb|\xff\n") << QStringLiteral("第 3 行");
        QTest::newRow("UTF-8 without its mark")
            << QByteArray("a.com|\xe4\xbc\x98\xe5\x8c\x96\r\n") << QStringLiteral("第 1 行");
    }

    void aListThatCouldNotBeReadIsNeverSavedOver()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, line);
        Put(file_, bytes.toStdString());
        // The load reports a refusal and leaves the store empty.
        QVERIFY(LoadSiteList(store_, file_).has_value());
        QCOMPARE(store_.RowCount(), 0);
        const auto window = Open();
        const QString text = QStringLiteral("new.com|k\n");
        Box(window.get())->setPlainText(text);
        QTest::mouseClick(SaveButton(window.get()), Qt::LeftButton);

        // One message naming the path, the refused line and that the file will not be overwritten;
        // the bytes, the open window and the user's text are all kept.
        QCOMPARE(messages_.size(), 1);
        QVERIFY2(messages_[0].contains(QString::fromStdString(file_.string())), qPrintable(messages_[0]));
        QVERIFY2(messages_[0].contains(line), qPrintable(messages_[0]));
        QVERIFY2(messages_[0].contains(QStringLiteral("不会覆盖")), qPrintable(messages_[0]));
        QCOMPARE(QByteArray::fromStdString(ReadWholeFile(file_)), bytes);
        QVERIFY(window->isVisible());
        QCOMPARE(Box(window.get())->toPlainText(), text);
    }

    // The window knows what the list was loaded from: a file refused then is refused
    // still, and a file changed since is asked about, even when the editor opens later.
    void theLoadedOriginDecides()
    {
        Put(file_, "a.com|k\r\n\xff\r\n");
        SiteListOrigin refused{StampOf(file_), SiteListRefusal{2, "x"}};
        {
            // The braces end this window before the second half of the test reuses the store and
            // the file.
            SiteListEditorWindow window(store_, file_, nullptr, refused);
            window.SetMessageHandler([this](const QString& message) { messages_ << message; });
            Box(&window)->setPlainText(QStringLiteral("new.com|k\n"));
            QTest::mouseClick(SaveButton(&window), Qt::LeftButton);
            QCOMPARE(messages_.size(), 1);
            // The refused file keeps its bytes even though the editor never loaded it.
            QCOMPARE(ReadWholeFile(file_), std::string("a.com|k\r\n\xff\r\n"));
        }
        Put(file_, "old.com|k\r\n");
        const SiteListOrigin loaded{StampOf(file_), std::nullopt};
        // The stamp now describes content that is no longer on disk.
        Put(file_, "changed.com|k\r\n");  // after the list was loaded, before the editor opens
        SiteListEditorWindow window(store_, file_, nullptr, loaded);
        window.SetQuestionHandler([this](const QString& question) {
            questions_ << question;
            return false;
        });
        Box(&window)->setPlainText(QStringLiteral("new.com|k\n"));
        QTest::mouseClick(SaveButton(&window), Qt::LeftButton);
        QCOMPARE(questions_.size(), 1);
        // The answer was no, so the other program's content stays on disk.
        QCOMPARE(ReadWholeFile(file_), std::string("changed.com|k\r\n"));
    }

    void aFileChangedOnDiskIsOverwrittenOnlyWhenTheUserSaysSo_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("answer");
        QTest::newRow("rewritten, kept") << QStringLiteral("rewritten") << false;
        QTest::newRow("rewritten, overwritten") << QStringLiteral("rewritten") << true;
        // Both contents are 11 bytes long, so the swap is noticed even though the size does not
        // change.
        QTest::newRow("replaced by another file of the same size") << QStringLiteral("replaced") << false;
        QTest::newRow("deleted, overwritten") << QStringLiteral("deleted") << true;
    }

    void aFileChangedOnDiskIsOverwrittenOnlyWhenTheUserSaysSo()
    {
        QFETCH(QString, change);
        QFETCH(bool, answer);
        Put(file_, "old.com|k\r\n");
        QVERIFY(!LoadSiteList(store_, file_));
        // Set before Open, so the question handler returns this answer.
        answer_ = answer;
        const auto window = Open();
        std::string onDisk;
        if (change == QStringLiteral("rewritten")) {
            onDisk = "old.com|k\r\nadded.com|k\r\n";
            Put(file_, onDisk);
        } else if (change == QStringLiteral("replaced")) {
            onDisk = "new.com|k\r\n";
            const auto other = file_.parent_path() / "other.txt";
            Put(other, onDisk);
            // rename puts a different file at the list's path.
            std::filesystem::rename(other, file_);
        } else {
            std::filesystem::remove(file_);
        }
        const QString text = QStringLiteral("mine.com|k\n");
        Box(window.get())->setPlainText(text);
        QTest::mouseClick(SaveButton(window.get()), Qt::LeftButton);

        // Every kind of change asks exactly once and shows no message.
        QCOMPARE(questions_.size(), 1);
        QVERIFY2(questions_[0].contains(QStringLiteral("被其他程序改动过")), qPrintable(questions_[0]));
        QCOMPARE(messages_, QStringList{});
        // Yes writes the box as CR LF, replaces the store's rows and accepts. No keeps the disk
        // bytes and the loaded row, and leaves the window open with the text.
        if (answer) {
            QCOMPARE(ReadWholeFile(file_), std::string("mine.com|k\r\n"));
            QCOMPARE(Rows(store_), QStringList{QStringLiteral("mine.com|k")});
            QCOMPARE(window->result(), int(QDialog::Accepted));
        } else {
            QCOMPARE(ReadWholeFile(file_), onDisk);
            QCOMPARE(Rows(store_), QStringList{QStringLiteral("old.com|k")});
            QVERIFY(window->isVisible());
            QCOMPARE(Box(window.get())->toPlainText(), text);
        }
    }

    void unwritableFileKeepsTheWindowOpen_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<QString>("reason");
        QTest::newRow("read-only file") << QStringLiteral("read-only") << QStringLiteral("文件是只读的。");
        // A regular file where the folder should be is reported with the same words as a missing
        // folder, as ENOTDIR is below.
        QTest::newRow("parent is a regular file")
            << QStringLiteral("parent is a file") << QStringLiteral("目录不存在。");
        QTest::newRow("target is a directory") << QStringLiteral("directory") << QStringLiteral("同名的是一个文件夹。");
    }

    void unwritableFileKeepsTheWindowOpen()
    {
        QFETCH(QString, obstacle);
        QFETCH(QString, reason);
        if (obstacle == QStringLiteral("read-only")) {
            // Refused even for root, whom the permission alone would not stop.
            Put(file_, "old.com|k\r\n");
            // Removes every write bit; the expected message calls the file read-only.
            std::filesystem::permissions(file_, std::filesystem::perms::owner_read | std::filesystem::perms::group_read
                                                    | std::filesystem::perms::others_read);
        } else if (obstacle == QStringLiteral("parent is a file")) {
            const auto plain = file_.parent_path() / "plain";
            Put(plain, "x");
            // Puts the list path under a regular file, so its parent cannot be a folder.
            file_ = plain / std::filesystem::path(u8"配置.txt");
        } else {
            std::filesystem::create_directory(file_);
        }
        // The store holds x.com so the test can show a failed save leaves it untouched.
        store_.InsertRows(0, {Row("x.com", "k")});
        const auto window = Open();
        const QString text = QStringLiteral("a.com|k\n");
        Box(window.get())->setPlainText(text);
        QTest::mouseClick(SaveButton(window.get()), Qt::LeftButton);

        const QString path = QString::fromStdString(file_.string());
        // A folder in the list's place is refused before any write: it cannot be read as a list.
        const QString expected =
            obstacle == QStringLiteral("directory")
                ? QStringLiteral(
                      "无法读取“%1”：%2\n为免丢失文件里的内容，编辑器不会覆盖它；"
                      "请先用其他编辑器改正或移走这个文件。窗口中的内容仍然保留。")
                      .arg(path, reason)
                : QStringLiteral("无法保存到“%1”，配置没有写入，窗口中的内容仍然保留。\n%2").arg(path, reason);
        QCOMPARE(messages_, QStringList{expected});
        QVERIFY(window->isVisible());
        // A failed save leaves the dialog open and not accepted.
        QCOMPARE(window->result(), int(QDialog::Rejected));
        QCOMPARE(Box(window.get())->toPlainText(), text);
        QCOMPARE(Rows(store_), QStringList{QStringLiteral("x.com|k")});
        // Only the read-only case has old bytes on disk to compare.
        if (obstacle == QStringLiteral("read-only"))
            QCOMPARE(ReadWholeFile(file_), std::string("old.com|k\r\n"));
    }

    void writeFailureReason_data()
    {
        QTest::addColumn<bool>("readOnlyFile");
        QTest::addColumn<int>("errorNumber");
        QTest::addColumn<QString>("reason");
        // The read-only flag wins over the error number: EACCES with the flag set reads as
        // read-only, and without it as no write permission.
        QTest::newRow("read-only file") << true << EACCES << QStringLiteral("文件是只读的。");
        QTest::newRow("EACCES") << false << EACCES << QStringLiteral("没有写入权限。");
        QTest::newRow("EPERM") << false << EPERM << QStringLiteral("没有写入权限。");
        QTest::newRow("EROFS") << false << EROFS << QStringLiteral("文件系统只读。");
        QTest::newRow("ENOSPC") << false << ENOSPC << QStringLiteral("磁盘空间不足。");
        QTest::newRow("EDQUOT") << false << EDQUOT << QStringLiteral("磁盘空间不足。");
        QTest::newRow("ENOENT") << false << ENOENT << QStringLiteral("目录不存在。");
        QTest::newRow("ENOTDIR") << false << ENOTDIR << QStringLiteral("目录不存在。");
        QTest::newRow("EISDIR") << false << EISDIR << QStringLiteral("同名的是一个文件夹。");
        // Anything rarer keeps the system's words rather than a guess.
        QTest::newRow("EIO") << false << EIO << QString::fromLocal8Bit(std::strerror(EIO));
    }

    void writeFailureReason()
    {
        QFETCH(bool, readOnlyFile);
        QFETCH(int, errorNumber);
        QFETCH(QString, reason);
        // Built directly, so each error number is checked without producing it on disk. The error
        // text is set, but none of the expected reasons come from it.
        FileWriteResult result;
        result.readOnlyFile = readOnlyFile;
        result.errorNumber = errorNumber;
        result.error = "cannot write x: system words";
        QCOMPARE(WriteFailureReason(result), reason);
    }
};

}  // namespace tarvelo

TARVELO_WINDOW_TEST_MAIN(tarvelo::EditorWindowSaveTest)
#include "editor_window_save_test.moc"
