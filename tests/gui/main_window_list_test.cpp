/*
 * Checks how the main window loads its site list on opening, through the shared fixture that
 * supplies siteList_, Open() and test setup. The skin is applied first and rows come in last line
 * first, with only the site and keyword columns filled. A file that cannot be read yields exactly
 * one message naming the file path and the failing line, and no rows. Tests that write the file
 * themselves do so before building MainWindow, so it finds the bytes when it reads the list.
 */
#include "main_window_fixture.h"
#include "window_test_main.h"

namespace tarvelo {

using test::Column;

// The site list the main window loads as it opens, and what it says of one it cannot read.
class MainWindowListTest : public QObject, private test::MainWindowFixture {
    Q_OBJECT

    // moc reads the slots from this section, whatever the access before it.
private Q_SLOTS:  // NOLINT(readability-redundant-access-specifiers)
    void initTestCase() { QVERIFY(StartSuite()); }

    void init() { StartTest(); }

    void cleanup() { EndTest(); }

    // Creation applies the skin and then loads the list, last line on top.
    void creationAppliesSkinThenLoadsList()
    {
        // Clearing the application style sheet first is what lets the non-empty check below prove
        // that opening the window set one.
        qApp->setStyleSheet({});
        const auto window = Open({QStringLiteral("a.com|seo,优化"), QStringLiteral("例子.com|空")});
        QVERIFY(!qApp->styleSheet().isEmpty());
        // The two input lines come back reversed: the second line, "例子.com", is row 0 and "a.com"
        // is row 1, with keywords paired the same way.
        QCOMPARE(Column(window->Store(), kColumnSite),
                 (QStringList{QStringLiteral("例子.com"), QStringLiteral("a.com")}));
        QCOMPARE(Column(window->Store(), kColumnKeywordRanking),
                 (QStringList{QStringLiteral("空"), QStringLiteral("seo,优化")}));
        QAbstractItemModel* model = window->Controls().siteList->model();
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(model->index(0, kColumnSite).data().toString(), QStringLiteral("例子.com"));
        // Every result column from status through site IP starts empty, since the file gives only
        // a domain and its keywords.
        for (int column = kColumnStatus; column <= kColumnSiteIp; ++column)
            QCOMPARE(model->index(1, column).data().toString(), QString());
        // Loading selects nothing, so the store reports -1 as the current row.
        QCOMPARE(window->Store().CurrentRow(), -1);
    }

    void aListThatCannotBeReadIsToldOnceAndLoadsNoRow_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("says");
        QTest::newRow("zero byte") << QByteArray("a.com|k\r\nb.com|k\0\r\n", 19)
                                   << QStringLiteral("第 2 行含有零字节（NUL）");
        QTest::newRow("not GBK") << QByteArray("a.com|k\n\n\xff|k\n")
                                 << QStringLiteral("第 3 行含有不是 GBK 编码的字节");
        QTest::newRow("UTF-8 without its mark")
            << QByteArray("a.com|\xe4\xbc\x98\xe5\x8c\x96\n") << QStringLiteral("第 1 行是 UTF-8 编码的文字");
        // The three leading bytes are the UTF-8 mark that the previous row lacks, so this line is
        // read as UTF-8 and fails only on a character GBK cannot encode; the message quotes it
        // with its code point.
        QTest::newRow("character without GBK form") << QByteArray(
            "\xef\xbb\xbf"
            "a.com|\xf0\x9f\x98\x80\n") << QStringLiteral("第 1 行含有 GBK 无法表示的字符“😀”（U+1F600）");
    }

    void aListThatCannotBeReadIsToldOnceAndLoadsNoRow()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, says);
        // Binary mode and truncation write the bytes exactly, with no newline translation and
        // nothing left over from an earlier test.
        std::ofstream(siteList_, std::ios::binary | std::ios::trunc) << bytes.toStdString();
        QStringList messages;
        MainWindow window(siteList_);
        window.SetMessageHandler([&](const QString& message) { messages << message; });
        window.show();
        // The message may come only after show() returns, so QTRY keeps processing events until
        // one arrives.
        QTRY_COMPARE(messages.size(), 1);
        // The message must quote the full path of the list file between Chinese quotation marks.
        QVERIFY2(messages[0].contains(QStringLiteral("“%1”").arg(QString::fromStdString(siteList_.string()))),
                 qPrintable(messages[0]));
        QVERIFY2(messages[0].contains(says), qPrintable(messages[0]));
        QCOMPARE(window.Store().RowCount(), 0);
        // Running the event loop again and still counting one message shows that the failure is
        // reported once, not again on later events.
        QCoreApplication::processEvents();
        QCOMPARE(messages.size(), 1);
    }

    void anLfListLoadsOneRowPerLineAndSaysNothing()
    {
        // Lines end in a bare LF, and each line still gives exactly one row.
        std::ofstream(siteList_, std::ios::binary | std::ios::trunc) << "a.com|k1\nb.com|k2\n";
        QStringList messages;
        MainWindow window(siteList_);
        window.SetMessageHandler([&](const QString& message) { messages << message; });
        window.show();
        QCoreApplication::processEvents();
        QCOMPARE(Column(window.Store(), kColumnSite), (QStringList{QStringLiteral("b.com"), QStringLiteral("a.com")}));
        // An empty message list shows that a file that reads cleanly raises no message.
        QCOMPARE(messages, QStringList{});
    }
};

}  // namespace tarvelo

TARVELO_WINDOW_TEST_MAIN(tarvelo::MainWindowListTest)
#include "main_window_list_test.moc"
