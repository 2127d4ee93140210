/*
 * Drives the site-list editor window through Qt Test and checks what a user would see and do.
 * Tests check each control's class, caption, geometry and accessible name, the fixed size and
 * title, the first focus, the group caption's look, and the text filled from the row store. They
 * also check that refused saves leave the file on disk, the store's rows and the typed text
 * untouched. Most tests build the window through the fixture's Open and read the collected
 * messages_. The message-box test constructs the window directly and drives the real modal box
 * with a polling timer. init runs the fixture's StartTest before every test function.
 */
#include <QAccessible>
#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <string>

#include "caption_width.h"
#include "editor_window_fixture.h"
#include "files/atomic_file.h"
#include "gui/common/gbk_qstring.h"
#include "gui/editor/site_list_editor_window.h"
#include "sitelist/row_store.h"
#include "support/gbk.h"
#include "window_test_main.h"

namespace tarvelo {

using test::Gbk;
using test::Put;
using test::Row;
using test::Rows;

namespace {

// Reads the text each control kind actually shows: a group box's title, a plain text edit's
// document, and otherwise the "text" property, which converts to an empty string for a widget that
// has no such property.
QString Caption(QWidget* widget)
{
    if (auto* group = qobject_cast<QGroupBox*>(widget))
        return group->title();
    if (auto* edit = qobject_cast<QPlainTextEdit*>(widget))
        return edit->toPlainText();
    return widget->property("text").toString();
}

// Returns the name given to assistive technology, or an empty string when Qt has no accessibility
// interface for the widget.
QString AccessibleName(QWidget* widget)
{
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible ? accessible->text(QAccessible::Name) : QString();
}

}  // namespace

// The list editor's window, what it fills in, and the text it refuses to save.
class EditorWindowTest : public QObject, private test::EditorWindowFixture {
    Q_OBJECT

    // moc reads the slots from this section, whatever the access before it.
private Q_SLOTS:  // NOLINT(readability-redundant-access-specifiers)
    // A failing QVERIFY in init fails the current test function and its body is not run.
    void init() { QVERIFY(StartTest()); }

    // One row per control, keyed by its object name, which is also the name layout looks the
    // control up by.
    void layout_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QRect>("place");
        QTest::addColumn<QString>("accessibleName");

        // Shared by the file hint label and the editor box: the box has no caption of its own and
        // takes this label's text as its accessible name.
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
        // geometry is relative to the parent, and this demands the same point in window
        // coordinates, so no control may be offset by its parent. Label 标签1 at (17,32) lies inside
        // the group box at (8,8); positioned within that box it would map to (25,40) and fail
        // here.
        QCOMPARE(control->mapTo(window.get(), QPoint(0, 0)), place.topLeft());
        QVERIFY(control->isVisible());
        QVERIFY(control->isEnabled());
        QCOMPARE(AccessibleName(control), accessibleName);
        // Nothing may spill out of the client area.
        QVERIFY(QRect(QPoint(0, 0), window->size()).contains(place));
        // The width test::CaptionWidth says the caption needs; a control narrower than that would
        // cut its text off.
        const int needed = test::CaptionWidth(control);
        QVERIFY2(needed <= place.width(), qPrintable(QStringLiteral("caption clipped: needs %1").arg(needed)));
    }

    void windowIsFixedAndTitled()
    {
        const auto window = Open();
        QCOMPARE(window->windowTitle(), QStringLiteral("编辑网址"));
        QCOMPARE(window->size(), QSize(362, 525));
        // Equal minimum and maximum sizes mean the window cannot be resized.
        QCOMPARE(window->minimumSize(), window->maximumSize());
        QCOMPARE(Box(window.get())->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    }

    // The text box has the keyboard when the window opens, so a first key types rather
    // than pressing "修改并保存" (which would save and flip the list).
    void textBoxHasTheFocusOnOpening()
    {
        // The file and the store hold different domains, so a save, which would rewrite the file's
        // old.com line, can be told apart from a typed key.
        Put(file_, "old.com|k\r\n");
        store_.InsertRows(0, {Row("a.com", "k")});
        const auto window = Open();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QCOMPARE(window->focusWidget(), Box(window.get()));
        QCOMPARE(QApplication::focusWidget(), Box(window.get()));

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QVERIFY(window->isVisible());
        QCOMPARE(ReadWholeFile(file_), std::string("old.com|k\r\n"));
        // The box was filled from the store's a.com row rather than the file, and the space went
        // in at the cursor at the start of the text.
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

        // Scans the top 20 pixel rows, where the caption is drawn, counting strongly magenta
        // pixels (red and blue above 200, green below 80). Grey or black text counts none, and
        // requiring more than 20 leaves room for anti-aliased edges that miss the bounds.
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
        // b.com gets a status and, below, a ranking cell so the test shows that only the domain
        // and the keyword column reach the box.
        SiteRow ranked = Row("b.com", Gbk("手机"));
        ranked[kColumnStatus] = Gbk("完成");
        // Inserted in list order a, b, c; the box shows them reversed. The spaces around c.com are
        // kept verbatim.
        store_.InsertRows(0, {Row("a.com", "k1,k2"), ranked, Row(" c.com ", Gbk("空"))});
        store_.WriteCell(store_.CurrentGeneration(), 1, kColumnKeywordRanking, Gbk("手机【1】页 "),
                         {Outcome::kAnswered, ""});
        const auto window = Open();
        // The list shows the file's last line on top; the editor shows the file.
        QCOMPARE(Box(window.get())->toPlainText(), QStringLiteral(" c.com |空\nb.com|手机\na.com|k1,k2\n"));
    }

    // line is the zero-based block the cursor must be moved to, which is the offending line.
    void failedCheckAbandonsTheSave_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("line");

        const QString noBar = QStringLiteral("配置格式错误:关键字前用  |  号隔开。末尾不要添加过多回车");
        const QString scheme = QStringLiteral("配置格式错误：不要添加http://");
        const QString comma = QStringLiteral("配置格式错误：请使用小写  ,  号");
        QTest::newRow("no bar") << QStringLiteral("a.com|k\nb.com\n") << noBar << 1;
        // A single final line break is accepted, since filled text itself ends in one. A second
        // leaves an empty block 1, which fails the bar check.
        QTest::newRow("two line breaks at the end") << QStringLiteral("a.com|k\n\n") << noBar << 1;
        QTest::newRow("empty line inside") << QStringLiteral("a.com|k\n\nb.com|k") << noBar << 1;
        QTest::newRow("scheme") << QStringLiteral("http://a.com|k\n") << scheme << 0;
        QTest::newRow("full-width comma") << QStringLiteral("a.com|k\nb.com|k1，k2\n") << comma << 1;
        // Both faults on one line give the bar message, so the bar check comes before the scheme
        // check.
        QTest::newRow("no bar before scheme") << QStringLiteral("http://a.com\n") << noBar << 0;
    }

    void failedCheckAbandonsTheSave()
    {
        QFETCH(QString, text);
        QFETCH(QString, message);
        QFETCH(int, line);

        Put(file_, "old.com|k\r\n");
        // The store's x.com row differs from the file's old.com line, so an overwrite of either
        // would show.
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

    // The message as the user sees it by default: a modal box over the editor, with the
    // window's title and one button captioned "确定", which closes it.
    void messageBoxHasOneOkButton()
    {
        Put(file_, "old.com|k\r\n");
        // Built directly on the fixture's store and file instead of through Open.
        SiteListEditorWindow window(store_, file_);
        window.show();
        Box(&window)->setPlainText(QStringLiteral("http://a.com|k\n"));

        QString title;
        QString text;
        QStringList captions;
        QWidget* owner = nullptr;
        bool clicked = false;
        // The save click does not return while the modal box runs its own event loop. This timer
        // fires inside that loop every 10 ms until an active QMessageBox appears. It then records
        // the box's title, text, parent and button captions, and closes the box with its only
        // button, or rejects it if there are several, so the click can return.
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
        // Stops the poll in case no box ever appeared.
        watcher.stop();

        QCOMPARE(captions, QStringList{QStringLiteral("确定")});
        QVERIFY(clicked);
        QCOMPARE(text, QStringLiteral("配置格式错误：不要添加http://"));
        QCOMPARE(title, QStringLiteral("编辑网址"));
        QCOMPARE(owner, &window);
        // The box is gone once the click returns, so no modal widget is left behind.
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

        // No rows are put in the store here; only the file must stay as it was.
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
