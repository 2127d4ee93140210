#include <QAccessible>
#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "caption_width.h"
#include "files/atomic_file.h"
#include "gui/common/gbk_qstring.h"
#include "gui/editor/site_list_editor_window.h"
#include "sitelist/row_store.h"
#include "sitelist/site_list_file.h"
#include "support/gbk.h"
#include "window_test_main.h"

namespace tarvelo {

using test::Gbk;

namespace {

QString Caption(QWidget* widget)
{
    if (auto* group = qobject_cast<QGroupBox*>(widget))
        return group->title();
    if (auto* edit = qobject_cast<QPlainTextEdit*>(widget))
        return edit->toPlainText();
    return widget->property("text").toString();
}

QString AccessibleName(QWidget* widget)
{
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible ? accessible->text(QAccessible::Name) : QString();
}

void Put(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

SiteRow Row(const std::string& domain, const std::string& keywords)
{
    SiteRow row;
    row[kColumnSite] = domain;
    row[kColumnKeywordRanking] = keywords;
    return row;
}

// The store's rows as "domain|keywords", top row first.
QStringList Rows(const RowStore& store)
{
    QStringList rows;
    for (int row = 0; row < store.RowCount(); ++row) {
        rows << FromGbk(store.ReadCell(row, kColumnSite) + "|" + store.ReadCell(row, kColumnKeywordRanking));
    }
    return rows;
}

}  // namespace

class EditorWindowTest : public QObject {
    Q_OBJECT

private:
    // An editor over `store_` and `file_`, with messages recorded instead of shown.
    std::unique_ptr<SiteListEditorWindow> Open()
    {
        auto window = std::make_unique<SiteListEditorWindow>(store_, file_);
        window->SetMessageHandler([this](const QString& message) { messages_ << message; });
        window->SetQuestionHandler([this](const QString& question) {
            questions_ << question;
            return answer_;
        });
        window->show();
        return window;
    }

    static QPlainTextEdit* Box(QWidget* window)
    {
        return window->findChild<QPlainTextEdit*>(QStringLiteral("编辑框1"));
    }
    static QPushButton* SaveButton(QWidget* window) { return window->findChild<QPushButton*>(QStringLiteral("按钮1")); }

    std::unique_ptr<QTemporaryDir> directory_;
    std::filesystem::path file_;
    RowStore store_;
    QStringList messages_;
    QStringList questions_;
    bool answer_ = false;

private Q_SLOTS:  // NOLINT(readability-redundant-access-specifiers)
    void init()
    {
        directory_ = std::make_unique<QTemporaryDir>();
        QVERIFY(directory_->isValid());
        file_ = std::filesystem::path(directory_->path().toStdString()) / std::filesystem::path(u8"配置.txt");
        store_.ClearRows();
        messages_.clear();
        questions_.clear();
        answer_ = false;
    }

    void layout_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QRect>("place");
        QTest::addColumn<QString>("accessibleName");

        const QString fileHint = QStringLiteral("运行目录下“配置.txt”，也可以直接编辑保存");
        auto row = [](const char* name, const char* kind, const QString& caption, QRect place,
                      const QString& accessible) {
            QTest::newRow(name) << QString::fromUtf8(name) << QString::fromLatin1(kind) << caption << place
                                << accessible;
        };
        row("分组框1", "QGroupBox", QStringLiteral("设置说明"), {8, 8, 352, 168}, QStringLiteral("设置说明"));
        row("标签1", "QLabel", QStringLiteral("1、一行一个设置"), {17, 32, 255, 21}, QStringLiteral("1、一行一个设置"));
        row("标签3", "QLabel", QStringLiteral("2、网址不带http://"), {17, 58, 263, 21},
            QStringLiteral("2、网址不带http://"));
        row("标签4", "QLabel", QStringLiteral("3、关键字如果不需要，请填写为“|空”"), {17, 84, 255, 21},
            QStringLiteral("3、关键字如果不需要，请填写为“|空”"));
        row("标签5", "QLabel", QStringLiteral("4、多个关键字请用小写“,”隔开"), {17, 110, 255, 21},
            QStringLiteral("4、多个关键字请用小写“,”隔开"));
        row("标签2", "QLabel", QStringLiteral("标准格式：example.com|手机,电脑,平板"), {17, 139, 263, 21},
            QStringLiteral("标准格式：example.com|手机,电脑,平板"));
        row("标签6", "QLabel", fileHint, {8, 194, 263, 21}, fileHint);
        row("按钮1", "QPushButton", QStringLiteral("修改并保存"), {277, 190, 72, 25}, QStringLiteral("修改并保存"));
        row("编辑框1", "QPlainTextEdit", QString(), {8, 219, 352, 293}, fileHint);
    }

    void layout()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QString, caption);
        QFETCH(QRect, place);
        QFETCH(QString, accessibleName);

        const auto window = Open();
        auto* control = window->findChild<QWidget*>(name);
        QVERIFY(control);
        QCOMPARE(QString::fromLatin1(control->metaObject()->className()), kind);
        QCOMPARE(Caption(control), caption);
        QCOMPARE(control->geometry(), place);
        QCOMPARE(control->mapTo(window.get(), QPoint(0, 0)), place.topLeft());
        QVERIFY(control->isVisible());
        QVERIFY(control->isEnabled());
        QCOMPARE(AccessibleName(control), accessibleName);
        // Nothing may spill out of the client area.
        QVERIFY(QRect(QPoint(0, 0), window->size()).contains(place));
        const int needed = test::CaptionWidth(control);
        QVERIFY2(needed <= place.width(), qPrintable(QStringLiteral("caption clipped: needs %1").arg(needed)));
    }

    void windowIsFixedAndTitled()
    {
        const auto window = Open();
        QCOMPARE(window->windowTitle(), QStringLiteral("编辑网址"));
        QCOMPARE(window->size(), QSize(362, 525));
        QCOMPARE(window->minimumSize(), window->maximumSize());
        QCOMPARE(Box(window.get())->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    }

    // The text box has the keyboard when the window opens, so a first key types rather
    // than pressing "修改并保存" (which would save and flip the list).
    void textBoxHasTheFocusOnOpening()
    {
        Put(file_, "old.com|k\r\n");
        store_.InsertRows(0, {Row("a.com", "k")});
        const auto window = Open();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QCOMPARE(window->focusWidget(), Box(window.get()));
        QCOMPARE(QApplication::focusWidget(), Box(window.get()));

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QVERIFY(window->isVisible());
        QCOMPARE(ReadWholeFile(file_), std::string("old.com|k\r\n"));
        QCOMPARE(Box(window.get())->toPlainText(), QStringLiteral(" a.com|k\n"));
    }

    void groupCaptionIsBoldMagenta()
    {
        const auto window = Open();
        auto* group = window->findChild<QGroupBox*>(QStringLiteral("分组框1"));
        QVERIFY(group);
        QCOMPARE(group->font().pixelSize(), 12);
        QVERIFY(group->font().bold());
        // The labels inside the frame keep the default font.
        auto* label = window->findChild<QLabel*>(QStringLiteral("标签1"));
        QCOMPARE(label->font(), window->font());

        const QImage image = group->grab().toImage();
        int magenta = 0;
        for (int y = 0; y < 20; ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.red() > 200 && pixel.green() < 80 && pixel.blue() > 200)
                    ++magenta;
            }
        }
        QVERIFY2(magenta > 20, "the caption is not drawn in magenta");
    }

    void fillsOneLinePerRowFromTheKeptKeywordsInFileOrder()
    {
        SiteRow ranked = Row("b.com", Gbk("手机"));
        ranked[kColumnStatus] = Gbk("完成");
        store_.InsertRows(0, {Row("a.com", "k1,k2"), ranked, Row(" c.com ", Gbk("空"))});
        store_.WriteCell(store_.CurrentGeneration(), 1, kColumnKeywordRanking, Gbk("手机【1】页 "),
                         {Outcome::kAnswered, ""});
        const auto window = Open();
        // The list shows the file's last line on top; the editor shows the file.
        QCOMPARE(Box(window.get())->toPlainText(), QStringLiteral(" c.com |空\nb.com|手机\na.com|k1,k2\n"));
    }

    void failedCheckAbandonsTheSave_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("line");

        const QString noBar = QStringLiteral("配置格式错误:关键字前用  |  号隔开。末尾不要添加过多回车");
        const QString scheme = QStringLiteral("配置格式错误：不要添加http://");
        const QString comma = QStringLiteral("配置格式错误：请使用小写  ,  号");
        QTest::newRow("no bar") << QStringLiteral("a.com|k\nb.com\n") << noBar << 1;
        QTest::newRow("two line breaks at the end") << QStringLiteral("a.com|k\n\n") << noBar << 1;
        QTest::newRow("empty line inside") << QStringLiteral("a.com|k\n\nb.com|k") << noBar << 1;
        QTest::newRow("scheme") << QStringLiteral("http://a.com|k\n") << scheme << 0;
        QTest::newRow("full-width comma") << QStringLiteral("a.com|k\nb.com|k1，k2\n") << comma << 1;
        QTest::newRow("no bar before scheme") << QStringLiteral("http://a.com\n") << noBar << 0;
    }

    void failedCheckAbandonsTheSave()
    {
        QFETCH(QString, text);
        QFETCH(QString, message);
        QFETCH(int, line);

        Put(file_, "old.com|k\r\n");
        store_.InsertRows(0, {Row("x.com", "k")});
        const auto window = Open();
        Box(window.get())->setPlainText(text);
        QTest::mouseClick(SaveButton(window.get()), Qt::LeftButton);

        QCOMPARE(messages_, QStringList{message});
        QCOMPARE(ReadWholeFile(file_), std::string("old.com|k\r\n"));
        QCOMPARE(Rows(store_), QStringList{QStringLiteral("x.com|k")});
        QVERIFY(window->isVisible());
        QCOMPARE(Box(window.get())->toPlainText(), text);
        QCOMPARE(Box(window.get())->textCursor().blockNumber(), line);
    }

    void saveWritesGbkWithCrLfAndReloads_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("rows");

        QTest::newRow("final line break") << QStringLiteral("a.com|k1,k2\nb.com|空\n")
                                          << QByteArray::fromStdString(Gbk("a.com|k1,k2\r\nb.com|空\r\n"))
                                          << QStringList{QStringLiteral("b.com|空"), QStringLiteral("a.com|k1,k2")};
        QTest::newRow("no final line break") << QStringLiteral("a.com|k\nb.com|k") << QByteArray("a.com|k\r\nb.com|k")
                                             << QStringList{QStringLiteral("b.com|k"), QStringLiteral("a.com|k")};
        QTest::newRow("empty") << QString() << QByteArray() << QStringList{};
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

        Put(file_, "old.com|k\r\n");
        store_.InsertRows(0, {Row("x.com", "k"), Row("y.com", "k")});
        const auto window = Open();
        Box(window.get())->setPlainText(text);
        QTest::mouseClick(SaveButton(window.get()), Qt::LeftButton);

        QCOMPARE(messages_, QStringList{});
        QCOMPARE(QByteArray::fromStdString(ReadWholeFile(file_)), bytes);
        QCOMPARE(Rows(store_), rows);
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

        Open()->findChild<QPushButton*>(QStringLiteral("按钮1"))->click();
        QCOMPARE(ReadWholeFile(file_), original);
        QCOMPARE(Rows(store_), loaded);

        Open()->findChild<QPushButton*>(QStringLiteral("按钮1"))->click();
        QCOMPARE(ReadWholeFile(file_), original);
        QCOMPARE(Rows(store_), loaded);
        QCOMPARE(messages_, QStringList{});
    }

    // What the list does not show, a third field and what follows, is written back.
    void aSaveKeepsWhatFollowsTheKeywords()
    {
        const std::string original = Gbk("a.com|k|备注|more\r\nb.com|j|\r\nc.com||x\r\n");
        Put(file_, original);
        QVERIFY(!LoadSiteList(store_, file_));
        const auto window = Open();
        QCOMPARE(Box(window.get())->toPlainText(), QStringLiteral("a.com|k|备注|more\nb.com|j|\nc.com||x\n"));
        QTest::mouseClick(SaveButton(window.get()), Qt::LeftButton);
        QCOMPARE(messages_, QStringList{});
        QCOMPARE(ReadWholeFile(file_), original);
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
        QVERIFY(LoadSiteList(store_, file_).has_value());
        QCOMPARE(store_.RowCount(), 0);
        const auto window = Open();
        const QString text = QStringLiteral("new.com|k\n");
        Box(window.get())->setPlainText(text);
        QTest::mouseClick(SaveButton(window.get()), Qt::LeftButton);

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
            SiteListEditorWindow window(store_, file_, nullptr, refused);
            window.SetMessageHandler([this](const QString& message) { messages_ << message; });
            Box(&window)->setPlainText(QStringLiteral("new.com|k\n"));
            QTest::mouseClick(SaveButton(&window), Qt::LeftButton);
            QCOMPARE(messages_.size(), 1);
            QCOMPARE(ReadWholeFile(file_), std::string("a.com|k\r\n\xff\r\n"));
        }
        Put(file_, "old.com|k\r\n");
        const SiteListOrigin loaded{StampOf(file_), std::nullopt};
        Put(file_, "changed.com|k\r\n");  // after the list was loaded, before the editor opens
        SiteListEditorWindow window(store_, file_, nullptr, loaded);
        window.SetQuestionHandler([this](const QString& question) {
            questions_ << question;
            return false;
        });
        Box(&window)->setPlainText(QStringLiteral("new.com|k\n"));
        QTest::mouseClick(SaveButton(&window), Qt::LeftButton);
        QCOMPARE(questions_.size(), 1);
        QCOMPARE(ReadWholeFile(file_), std::string("changed.com|k\r\n"));
    }

    void aFileChangedOnDiskIsOverwrittenOnlyWhenTheUserSaysSo_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("answer");
        QTest::newRow("rewritten, kept") << QStringLiteral("rewritten") << false;
        QTest::newRow("rewritten, overwritten") << QStringLiteral("rewritten") << true;
        QTest::newRow("replaced by another file of the same size") << QStringLiteral("replaced") << false;
        QTest::newRow("deleted, overwritten") << QStringLiteral("deleted") << true;
    }

    void aFileChangedOnDiskIsOverwrittenOnlyWhenTheUserSaysSo()
    {
        QFETCH(QString, change);
        QFETCH(bool, answer);
        Put(file_, "old.com|k\r\n");
        QVERIFY(!LoadSiteList(store_, file_));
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
            std::filesystem::rename(other, file_);
        } else {
            std::filesystem::remove(file_);
        }
        const QString text = QStringLiteral("mine.com|k\n");
        Box(window.get())->setPlainText(text);
        QTest::mouseClick(SaveButton(window.get()), Qt::LeftButton);

        QCOMPARE(questions_.size(), 1);
        QVERIFY2(questions_[0].contains(QStringLiteral("被其他程序改动过")), qPrintable(questions_[0]));
        QCOMPARE(messages_, QStringList{});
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
            std::filesystem::permissions(file_, std::filesystem::perms::owner_read | std::filesystem::perms::group_read
                                                    | std::filesystem::perms::others_read);
        } else if (obstacle == QStringLiteral("parent is a file")) {
            const auto plain = file_.parent_path() / "plain";
            Put(plain, "x");
            file_ = plain / std::filesystem::path(u8"配置.txt");
        } else {
            std::filesystem::create_directory(file_);
        }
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
        QCOMPARE(window->result(), int(QDialog::Rejected));
        QCOMPARE(Box(window.get())->toPlainText(), text);
        QCOMPARE(Rows(store_), QStringList{QStringLiteral("x.com|k")});
        if (obstacle == QStringLiteral("read-only"))
            QCOMPARE(ReadWholeFile(file_), std::string("old.com|k\r\n"));
    }

    void writeFailureReason_data()
    {
        QTest::addColumn<bool>("readOnlyFile");
        QTest::addColumn<int>("errorNumber");
        QTest::addColumn<QString>("reason");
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
        FileWriteResult result;
        result.readOnlyFile = readOnlyFile;
        result.errorNumber = errorNumber;
        result.error = "cannot write x: system words";
        QCOMPARE(WriteFailureReason(result), reason);
    }

    // The message as the user sees it by default: a modal box over the editor, with the
    // window's title and one button captioned "确定", which closes it.
    void messageBoxHasOneOkButton()
    {
        Put(file_, "old.com|k\r\n");
        SiteListEditorWindow window(store_, file_);
        window.show();
        Box(&window)->setPlainText(QStringLiteral("http://a.com|k\n"));

        QString title;
        QString text;
        QStringList captions;
        QWidget* owner = nullptr;
        bool clicked = false;
        QTimer watcher;
        connect(&watcher, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            watcher.stop();
            title = box->windowTitle();
            text = box->text();
            owner = box->parentWidget();
            for (QAbstractButton* button : box->buttons())
                captions << button->text();
            if (box->buttons().size() == 1) {
                QTest::mouseClick(box->buttons().first(), Qt::LeftButton);
                clicked = true;
            } else {
                box->reject();
            }
        });
        watcher.start(10);
        QTest::mouseClick(SaveButton(&window), Qt::LeftButton);
        watcher.stop();

        QCOMPARE(captions, QStringList{QStringLiteral("确定")});
        QVERIFY(clicked);
        QCOMPARE(text, QStringLiteral("配置格式错误：不要添加http://"));
        QCOMPARE(title, QStringLiteral("编辑网址"));
        QCOMPARE(owner, &window);
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        QVERIFY(window.isVisible());
        QCOMPARE(ReadWholeFile(file_), std::string("old.com|k\r\n"));
    }

    void characterOutsideGbkIsRefused_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("line");

        QTest::newRow("emoji") << QStringLiteral("a.com|k\nb.com|手机\nc.com|k😀\n")
                               << QStringLiteral("第3行含有无法保存的字符“😀”（U+1F600），请删除或替换后再保存。") << 2;
        QTest::newRow("accented letter outside GBK")
            << QStringLiteral("ã.com|k\n")
            << QStringLiteral("第1行含有无法保存的字符“ã”（U+00E3），请删除或替换后再保存。") << 0;
    }

    void characterOutsideGbkIsRefused()
    {
        QFETCH(QString, text);
        QFETCH(QString, message);
        QFETCH(int, line);

        Put(file_, "old.com|k\r\n");
        const auto window = Open();
        Box(window.get())->setPlainText(text);
        QTest::mouseClick(SaveButton(window.get()), Qt::LeftButton);

        QCOMPARE(messages_, QStringList{message});
        QCOMPARE(ReadWholeFile(file_), std::string("old.com|k\r\n"));
        QVERIFY(window->isVisible());
        QCOMPARE(Box(window.get())->toPlainText(), text);
        QCOMPARE(Box(window.get())->textCursor().blockNumber(), line);
    }
};

}  // namespace tarvelo

TARVELO_WINDOW_TEST_MAIN(tarvelo::EditorWindowTest)

#include "editor_window_test.moc"
