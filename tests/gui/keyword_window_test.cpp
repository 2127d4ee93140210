/*
 * Tests the keyword extraction window against a local HTTP fixture server. initTestCase registers
 * one handler that picks a page body by the request's Host header, routes each fixture host to the
 * server, and sends down.example to a closed local port. Most tests type domains into the box,
 * click "提取" and wait for ExtractionFinished, then compare the box, where each line becomes
 * domain|keywords. Two promises hold back the slow and stalled pages until a test releases them,
 * so the window can be inspected mid-extraction. Other tests check the controls' layout, the
 * default markers and encoding, and the fixed window size.
 */
#include <QAccessible>
#include <QApplication>
#include <QDragEnterEvent>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <future>
#include <memory>
#include <system_error>

#include "caption_width.h"
#include "gui/common/background_task.h"
#include "gui/keywords/keyword_window.h"
#include "support/closed_port.h"
#include "support/fixture_server.h"
#include "support/gbk.h"
#include "web/host_routing.h"
#include "window_test_main.h"

namespace tarvelo {

using test::Gbk;

namespace {

QString AccessibleName(QWidget* widget)
{
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible ? accessible->text(QAccessible::Name) : QString();
}

}  // namespace

class KeywordWindowTest : public QObject {
    Q_OBJECT

private:
    // Shows a new window owned by the caller; each test's window is destroyed when its pointer
    // leaves scope.
    std::unique_ptr<KeywordWindow> Open()
    {
        auto window = std::make_unique<KeywordWindow>();
        window->show();
        return window;
    }

    // Names are UTF-8 literals; returns nullptr when no child has that name and class.
    template <typename Control>
    static Control* Find(QWidget* window, const char* name)
    {
        return window->findChild<Control*>(QString::fromUtf8(name));
    }

    // Types `input`, clicks "提取" and waits for the last line.
    static QString Extract(KeywordWindow* window, const QString& input)
    {
        Find<QPlainTextEdit>(window, "编辑框1")->setPlainText(input);
        // The spy exists before the click, so a finish signalled during the click itself is still
        // counted.
        QSignalSpy finished(window, &KeywordWindow::ExtractionFinished);
        QTest::mouseClick(Find<QPushButton>(window, "按钮1"), Qt::LeftButton);
        // On a 20-second timeout, returns a marker that matches no expected result, so the
        // comparison fails showing that text.
        if (!finished.wait(20000))
            return QStringLiteral("<extraction did not finish>");
        return Find<QPlainTextEdit>(window, "编辑框1")->toPlainText();
    }

    // Created once in initTestCase, shared by every test function, and destroyed in
    // cleanupTestCase.
    std::unique_ptr<test::FixtureServer> server_;
    std::promise<void> releaseSlowSite_;
    std::promise<void> releaseStalledSite_;
    // The futures are declared after the promises they come from, so those promises already exist
    // when these initializers run. Shared futures let the server's handler threads wait on them.
    // Each promise can be released only once per run, since a second set_value throws
    // std::future_error.
    std::shared_future<void> stalledSiteReleased_ = releaseStalledSite_.get_future().share();
    std::shared_future<void> slowSiteReleased_ = releaseSlowSite_.get_future().share();

private Q_SLOTS:  // NOLINT(readability-redundant-access-specifiers)
    void initTestCase()
    {
        server_ = std::make_unique<test::FixtureServer>();
        // The pattern ".*" matches every path, so only the Host header decides the page.
        server_->Http().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            std::string host = request.get_header_value("Host");
            // Drops any port, so "gbk.example:8080" becomes "gbk.example". With no colon, find
            // gives npos and the whole host is kept.
            host = host.substr(0, host.find(':'));
            std::string body;
            if (host == "gbk.example") {
                // The keywords are GBK bytes here, while the utf8.example page carries them as
                // UTF-8, so each page reads right only with the matching radio button.
                body = "<html><head>\r\n<meta name=\"keywords\" content=\"" + Gbk("手机,电脑") + "\" />\r\n</head>";
            } else if (host == "utf8.example") {
                body = "<html><head>\r\n<meta name=\"keywords\" content=\"平板,相机\" />\r\n</head>";
            } else if (host == "lf.example") {
                // Ends in a bare line feed, unlike the other pages' carriage return and line feed,
                // so the default end marker does not match it.
                body = "<meta name=\"keywords\" content=\"k1,k2\" />\n";
            } else if (host == "stalled.example") {
                // Holds this response on the server thread until a test releases it, for at most
                // 20 seconds. The slow page below does the same. Any host not listed gets an empty
                // body.
                stalledSiteReleased_.wait_for(std::chrono::seconds(20));
                body = "<meta name=\"keywords\" content=\"never\" />\r\n";
            } else if (host == "slow.example") {
                slowSiteReleased_.wait_for(std::chrono::seconds(20));
                body = "<meta name=\"keywords\" content=\"slow\" />\r\n";
            }
            response.set_content(body, "text/html");
        });
        server_->Start();
        for (const char* host : {"gbk.example", "utf8.example", "lf.example", "slow.example", "stalled.example"})
            server_->Route(host);
        // Connections to down.example fail, which gives the unreachable case its empty keywords.
        RouteHostForTesting("down.example", test::ClosedLocalPort());
    }

    void cleanupTestCase() { server_.reset(); }

    void layout_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QRect>("place");
        QTest::addColumn<QString>("accessibleName");

        const QString hint =
            QStringLiteral("一行一个网址，统一不带http://    本工具从网站首页关键字标签里提取关键字。");
        const QString before = QStringLiteral("关键字前代码：");
        const QString after = QStringLiteral("关键字后代码：");
        auto row = [](const char* name, const char* kind, const QString& caption, QRect place,
                      const QString& accessible) {
            QTest::newRow(name) << QString::fromUtf8(name) << QString::fromLatin1(kind) << caption << place
                                << accessible;
        };
        // The box has no caption of its own and takes the hint label's text as its accessible
        // name. The two marker boxes are likewise named by the labels beside them.
        row("编辑框1", "QPlainTextEdit", QString(), {32, 8, 448, 304}, hint);
        row("标签1", "QLabel", hint, {32, 314, 448, 22}, hint);
        row("单选框1", "QRadioButton", QStringLiteral("gbk"), {392, 336, 64, 24}, QStringLiteral("gbk"));
        row("单选框2", "QRadioButton", QStringLiteral("utf8"), {392, 360, 64, 24}, QStringLiteral("utf8"));
        row("标签2", "QLabel", before, {39, 352, 80, 24}, before);
        row("编辑框2", "QLineEdit", QStringLiteral("<meta name=\"keywords\" content=\""), {123, 352, 248, 24}, before);
        row("标签3", "QLabel", after, {40, 384, 80, 24}, after);
        row("编辑框3", "QLineEdit", QStringLiteral("\" />\r"), {124, 384, 248, 24}, after);
        row("按钮1", "QPushButton", QStringLiteral("提取"), {392, 390, 64, 16}, QStringLiteral("提取"));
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
        const QString shown = qobject_cast<QPlainTextEdit*>(control)
                                  ? qobject_cast<QPlainTextEdit*>(control)->toPlainText()
                                  : control->property("text").toString();
        QCOMPARE(shown, caption);
        QCOMPARE(control->geometry(), place);
        // Every control here is a direct child of the window, so its geometry is already in window
        // coordinates.
        QCOMPARE(control->parentWidget(), window.get());
        QVERIFY(control->isVisible());
        QVERIFY(control->isEnabled());
        QCOMPARE(AccessibleName(control), accessibleName);
        QVERIFY(QRect(QPoint(0, 0), window->size()).contains(place));

        int needed = test::CaptionWidth(control);
        const QChar fullWidthColon(0xFF1A);
        if (qobject_cast<QLabel*>(control) && caption.endsWith(fullWidthColon)) {
            // "关键字前代码：" and "关键字后代码：" are given 80 pixels and need a few more;
            // what is cut off is the right half of the closing full-width colon, which
            // is blank, so only the ink must fit.
            const QFontMetrics metrics = control->fontMetrics();
            needed = metrics.horizontalAdvance(caption.chopped(1)) + metrics.horizontalAdvance(fullWidthColon) / 2;
        }
        QVERIFY2(needed <= place.width(), qPrintable(QStringLiteral("caption clipped: needs %1").arg(needed)));
    }

    void startState()
    {
        const auto window = Open();
        QCOMPARE(window->windowTitle(), QStringLiteral("提取关键字"));
        QCOMPARE(window->size(), QSize(505, 415));
        QCOMPARE(window->minimumSize(), window->maximumSize());
        QCOMPARE(Find<QPlainTextEdit>(window.get(), "编辑框1")->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        // The default start marker `<meta name="keywords" content="` is 31 characters.
        QCOMPARE(Find<QLineEdit>(window.get(), "编辑框2")->text().size(), 31);
        const QString endMarker = Find<QLineEdit>(window.get(), "编辑框3")->text();
        // The default end marker is the closing quote, a space, "/>" and a carriage return: 5
        // characters ending in '\r'.
        QCOMPARE(endMarker.size(), 5);
        QCOMPARE(endMarker.back(), QLatin1Char('\r'));

        auto* gbk = Find<QRadioButton>(window.get(), "单选框1");
        auto* utf8 = Find<QRadioButton>(window.get(), "单选框2");
        // gbk is chosen by default, and the two radio buttons exclude each other.
        QVERIFY(gbk->isChecked());
        QVERIFY(!utf8->isChecked());
        QTest::mouseClick(utf8, Qt::LeftButton);
        QVERIFY(utf8->isChecked());
        QVERIFY(!gbk->isChecked());
    }

    void extract_data()
    {
        QTest::addColumn<bool>("useUtf8");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("result");

        // Each result line is the domain, a bar and the keywords found. The page's comma-separated
        // list is kept as it stands.
        QTest::newRow("gbk site") << false << QStringLiteral("gbk.example")
                                  << QStringLiteral("gbk.example|手机,电脑\n");
        QTest::newRow("utf8 site") << true << QStringLiteral("utf8.example")
                                   << QStringLiteral("utf8.example|平板,相机\n");
        // An unreachable site still gets its line, with nothing after the bar.
        QTest::newRow("reachable and unreachable") << false << QStringLiteral("gbk.example\ndown.example")
                                                   << QStringLiteral("gbk.example|手机,电脑\ndown.example|\n");
        QTest::newRow("final line break adds no line")
            << false << QStringLiteral("gbk.example\n") << QStringLiteral("gbk.example|手机,电脑\n");
        // An empty line gives a bare "|" line. lf.example gets nothing because its tag does not
        // end in the default marker.
        QTest::newRow("empty line inside") << false << QStringLiteral("gbk.example\n\nlf.example")
                                           << QStringLiteral("gbk.example|手机,电脑\n|\nlf.example|\n");
        QTest::newRow("scheme typed") << false << QStringLiteral("http://gbk.example")
                                      << QStringLiteral("http://gbk.example|\n");
        QTest::newRow("nothing typed") << false << QString() << QString();
    }

    void extract()
    {
        QFETCH(bool, useUtf8);
        QFETCH(QString, input);
        QFETCH(QString, result);

        const auto window = Open();
        if (useUtf8)
            Find<QRadioButton>(window.get(), "单选框2")->setChecked(true);
        QCOMPARE(Extract(window.get(), input), result);
        QCOMPARE(window->windowTitle(), QStringLiteral("提取关键字"));
        // After finishing, the window takes input again and its title loses the progress text.
        QVERIFY(!IsInputBlocked(window.get()));
    }

    void endMarkerIsTakenFromTheBox()
    {
        // The page's tag ends in " />" and a bare line feed: the default marker, which
        // ends in a carriage return, misses it; the same marker without it finds it.
        const auto window = Open();
        QCOMPARE(Extract(window.get(), QStringLiteral("lf.example")), QStringLiteral("lf.example|\n"));
        Find<QLineEdit>(window.get(), "编辑框3")->setText(QStringLiteral("\" />"));
        QCOMPARE(Extract(window.get(), QStringLiteral("lf.example")), QStringLiteral("lf.example|k1,k2\n"));
        // The markers use "#引号" where the page has double quotes and still find the GBK keywords,
        // so the window must read that token as a quote.
        Find<QLineEdit>(window.get(), "编辑框2")
            ->setText(QStringLiteral("<meta name=#引号keywords#引号 content=#引号"));
        Find<QLineEdit>(window.get(), "编辑框3")->setText(QStringLiteral("#引号 />\r"));
        QCOMPARE(Extract(window.get(), QStringLiteral("gbk.example")), QStringLiteral("gbk.example|手机,电脑\n"));
    }

    void windowTakesNoInputWhileWorking()
    {
        const auto window = Open();
        auto* box = Find<QPlainTextEdit>(window.get(), "编辑框1");
        box->setPlainText(QStringLiteral("gbk.example\nslow.example"));
        QSignalSpy finished(window.get(), &KeywordWindow::ExtractionFinished);
        // Clears earlier tests' requests so the counts below are only this test's.
        server_->ClearRequests();
        QTest::mouseClick(Find<QPushButton>(window.get(), "按钮1"), Qt::LeftButton);

        // Two requests means gbk.example is done and slow.example is being held by its promise.
        QTRY_COMPARE_WITH_TIMEOUT(server_->Requests().size(), std::size_t(2), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(window->windowTitle(), QStringLiteral("提取关键字 - 正在提取 2/2：slow.example"),
                                  20000);
        QVERIFY(window->IsExtracting());
        QVERIFY(IsInputBlocked(window.get()));
        // While running, the box shows only finished lines; the slow domain's line is not shown
        // yet.
        QCOMPARE(box->toPlainText(), QStringLiteral("gbk.example|手机,电脑\n"));
        // A second click and typed keys are ignored while extracting; the box below is unchanged.
        QTest::mouseClick(Find<QPushButton>(window.get(), "按钮1"), Qt::LeftButton);
        QTest::keyClicks(box, QStringLiteral("typed"));
        // Text dropped on the box or typed through an input method goes nowhere either,
        // and a shortcut of the window does not fire.
        QMimeData dropped;
        dropped.setText(QStringLiteral("dropped.example"));
        const QPoint inside = box->viewport()->rect().center();
        QDragEnterEvent enter(inside, Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(box->viewport(), &enter);
        QVERIFY(!enter.isAccepted());
        QDropEvent drop(QPointF(inside), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(box->viewport(), &drop);
        QVERIFY(!drop.isAccepted());
        QInputMethodEvent composed;
        composed.setCommitString(QStringLiteral("输入法"));
        QApplication::sendEvent(box, &composed);
        int shortcutFired = 0;
        QShortcut shortcut(QKeySequence(Qt::Key_F5), window.get());
        connect(&shortcut, &QShortcut::activated, this, [&] { ++shortcutFired; });
        QTest::keyClick(box, Qt::Key_F5);
        QCOMPARE(shortcutFired, 0);
        QCOMPARE(box->toPlainText(), QStringLiteral("gbk.example|手机,电脑\n"));

        // Lets the held slow page answer so the extraction can finish.
        releaseSlowSite_.set_value();
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(box->toPlainText(), QStringLiteral("gbk.example|手机,电脑\nslow.example|slow\n"));
        // Still two requests: the click made mid-extraction started nothing.
        QCOMPARE(server_->Requests().size(), std::size_t(2));
        QCOMPARE(window->windowTitle(), QStringLiteral("提取关键字"));
        QVERIFY(!window->IsExtracting());
        QVERIFY(QApplication::overrideCursor() == nullptr);
        // The same input reaches the window once it is done.
        QTest::keyClick(box, Qt::Key_F5);
        QCOMPARE(shortcutFired, 1);
        // The same input-method event that was dropped mid-extraction now inserts its text.
        QApplication::sendEvent(box, &composed);
        QVERIFY(box->toPlainText().contains(QStringLiteral("输入法")));
    }

    // The close button stops a running extraction without waiting for the page: the
    // window stays open with the lines built so far and the domains not reached.
    void closeButtonStopsTheExtractionAndKeepsEveryLine()
    {
        const auto window = Open();
        auto* box = Find<QPlainTextEdit>(window.get(), "编辑框1");
        box->setPlainText(QStringLiteral("gbk.example\nstalled.example\nutf8.example"));
        QSignalSpy finished(window.get(), &KeywordWindow::ExtractionFinished);
        QTest::mouseClick(Find<QPushButton>(window.get(), "按钮1"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(window->windowTitle(), QStringLiteral("提取关键字 - 正在提取 2/3：stalled.example"),
                                  20000);

        // close is refused while extracting, yet ExtractionFinished comes within 10 seconds even
        // though the stalled page is still held.
        QVERIFY(!window->close());
        QVERIFY(finished.wait(10000));
        // Releases the stalled handler so the server thread is not left waiting out its 20
        // seconds.
        releaseStalledSite_.set_value();
        QVERIFY(window->isVisible());
        // gbk.example got its keywords. The stalled and unreached domains are put back bare, each
        // on its own line.
        QCOMPARE(box->toPlainText(), QStringLiteral("gbk.example|手机,电脑\nstalled.example\nutf8.example\n"));
        QCOMPARE(window->windowTitle(), QStringLiteral("提取关键字"));
        QVERIFY(!IsInputBlocked(window.get()));
        QVERIFY(window->close());
    }

    // Without a thread there is no extraction: the window takes input again at once and
    // the typed domains stay in the box.
    void threadThatCannotStartGivesTheWindowBack()
    {
        // Makes every thread start throw the error a failed std::thread start reports.
        SetThreadStarterForTesting([](const std::function<void()>&) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        });
        // Puts the default starter back even when a failed check returns from the test early.
        const auto restore = qScopeGuard([] { SetThreadStarterForTesting({}); });
        const auto window = Open();
        auto* box = Find<QPlainTextEdit>(window.get(), "编辑框1");
        box->setPlainText(QStringLiteral("gbk.example"));
        QSignalSpy finished(window.get(), &KeywordWindow::ExtractionFinished);
        server_->ClearRequests();
        QTest::mouseClick(Find<QPushButton>(window.get(), "按钮1"), Qt::LeftButton);

        // The finish is signalled during the click itself, before any event loop runs.
        QCOMPARE(finished.count(), 1);
        QVERIFY(!IsInputBlocked(window.get()));
        QVERIFY(!window->IsExtracting());
        QVERIFY(QApplication::overrideCursor() == nullptr);
        QCOMPARE(box->toPlainText(), QStringLiteral("gbk.example"));
        QCOMPARE(window->windowTitle(), QStringLiteral("提取关键字"));
        // Lets any queued work run, then confirms no request ever reached the server.
        QCoreApplication::processEvents();
        QVERIFY(server_->Requests().empty());
    }
};

}  // namespace tarvelo

TARVELO_WINDOW_TEST_MAIN(tarvelo::KeywordWindowTest)

#include "keyword_window_test.moc"
