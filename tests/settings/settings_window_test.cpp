#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "gui/settings/settings_window.h"
#include "gui/window_test_main.h"
#include "settings/settings_file.h"

namespace tarvelo {
namespace {

// A file as a user keeps it, with a proxy password.
const std::string kFile =
    "# 我的设置\n"
    "[hosts.\"www.baidu.com\"]   # 搜索引擎\n"
    "min_gap_ms = 1000         # 间隔\n"
    "jitter_ms = 300\n"
    "max_parallel = 2\n"
    "\n"
    "[backoff]\n"
    "first_pause_s = 30   # 首次\n"
    "\n"
    "[alerts]\n"
    "webhook = \"https://hooks.example.com/send?token=hushhush\"   # 群机器人\n"
    "\n"
    "[proxies]\n"
    "list = [\"http://user:s3cret@10.0.0.1:8080\"]   # office\n";

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

QTableWidget* Hosts(QWidget* window)
{
    return window->findChild<QTableWidget*>(QStringLiteral("hosts"));
}

QPlainTextEdit* Proxies(QWidget* window)
{
    return window->findChild<QPlainTextEdit*>(QStringLiteral("proxies"));
}

QLineEdit* Webhook(QWidget* window)
{
    return window->findChild<QLineEdit*>(QStringLiteral("webhook"));
}

QSpinBox* Spin(QWidget* window, const char* name)
{
    return window->findChild<QSpinBox*>(QString::fromLatin1(name));
}

void Click(QWidget* window, const char* button)
{
    auto* found = window->findChild<QPushButton*>(QString::fromLatin1(button));
    QVERIFY(found != nullptr);
    QTest::mouseClick(found, Qt::LeftButton);
}

// Types `text` into a cell through the table's own editor, as a user would, and
// leaves the editor open.
void TypeIntoCell(QTableWidget* table, int row, int column, const QString& text)
{
    table->setFocus();
    table->setCurrentCell(row, column);
    if (table->indexWidget(table->model()->index(row, column)) == nullptr)
        table->editItem(table->item(row, column));
    auto* editor = qobject_cast<QLineEdit*>(table->indexWidget(table->model()->index(row, column)));
    QVERIFY(editor != nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, text);
}

}  // namespace

class SettingsWindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<SettingsWindow> Open()
    {
        const SettingsResult loaded = LoadSettings(file_);
        if (!std::holds_alternative<Settings>(loaded))
            return nullptr;
        auto window = std::make_unique<SettingsWindow>(std::get<Settings>(loaded), file_);
        window->SetMessageHandler([this](const QString& message) { messages_ << message; });
        window->show();
        return window;
    }

    void Put(const std::string& text) const { std::ofstream(file_, std::ios::binary) << text; }

    std::string Text() const
    {
        std::ifstream in(file_, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::unique_ptr<QTemporaryDir> directory_;
    std::filesystem::path file_;
    QStringList messages_;

    // moc reads the slots from this section, whatever the access before it.
private Q_SLOTS:  // NOLINT(readability-redundant-access-specifiers)
    void init()
    {
        directory_ = std::make_unique<QTemporaryDir>();
        QVERIFY(directory_->isValid());
        file_ = std::filesystem::path(directory_->path().toStdString()) / "tarvelo.toml";
        Put(kFile);
        messages_.clear();
    }

    void savesAnEditedValueKeepingTheComments()
    {
        const auto window = Open();
        QVERIFY(window);
        QTableWidget* hosts = Hosts(window.get());
        QCOMPARE(hosts->rowCount(), 1);
        QCOMPARE(hosts->item(0, 0)->text(), QStringLiteral("www.baidu.com"));
        TypeIntoCell(hosts, 0, 1, QStringLiteral("2500"));
        // Return ends the cell, not the window: a user may have more to change.
        QTest::keyClick(qobject_cast<QLineEdit*>(hosts->indexWidget(hosts->model()->index(0, 1))), Qt::Key_Return);
        QTRY_COMPARE(hosts->item(0, 1)->text(), QStringLiteral("2500"));
        QVERIFY(window->isVisible());
        TypeIntoCell(hosts, 0, 2, QStringLiteral("100"));
        // Saved with the last cell still open: what it shows is what is saved.
        Click(window.get(), "save");

        QCOMPARE(messages_, QStringList());
        QCOMPARE(window->result(), int(QDialog::Accepted));
        QCOMPARE(Text(),
                 Replaced(Replaced(kFile, "min_gap_ms = 1000         # 间隔", "min_gap_ms = 2500         # 间隔"),
                          "jitter_ms = 300", "jitter_ms = 100"));
        QCOMPARE(window->Saved().hosts.at("www.baidu.com"), (HostPacing{2500, 100, 2}));
        // The file holds a proxy password.
        QCOMPARE(std::filesystem::status(file_).permissions() & std::filesystem::perms::mask,
                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }

    // The window's fields and checks take what the file may hold, up to each key's
    // largest value: a field with a smaller range would clamp the value unseen.
    void savesTheLargestValueOfEveryKey()
    {
        // Every integer key of the table, a key added later included.
        std::string file;
        for (const SettingsSection section : kSettingsSections) {
            file += section == SettingsSection::kHosts ? std::string("[hosts.\"www.baidu.com\"]\n")
                                                       : "[" + std::string(Section(section).name) + "]\n";
            for (const KeyPlace* place : KeysOf(section)) {
                if (place->key->kind == KeyKind::kInteger)
                    file += std::string(place->key->name) + " = " + std::to_string(place->key->maximum) + "\n";
            }
        }
        Put(file);
        const SettingsResult loaded = LoadSettings(file_);
        QVERIFY(std::holds_alternative<Settings>(loaded));
        const Settings expected = std::get<Settings>(loaded);
        QCOMPARE(expected.proxies.restS, int(kRestSKey.maximum));
        const auto window = Open();
        QVERIFY(window);
        Click(window.get(), "save");

        QCOMPARE(messages_, QStringList());
        QCOMPARE(window->result(), int(QDialog::Accepted));
        QVERIFY(window->Saved() == expected);
        const SettingsResult reread = LoadSettings(file_);
        QVERIFY(std::holds_alternative<Settings>(reread));
        QVERIFY(std::get<Settings>(reread) == expected);
    }

    void refusesABadValue_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("says");
        QTest::newRow("gap not a number")
            << QStringLiteral("gap abc") << QStringLiteral("键 \"min_gap_ms\" 必须是 0 到 600000 之间的整数");
        QTest::newRow("negative gap") << QStringLiteral("gap -5") << QStringLiteral("主机表第 1 行");
        QTest::newRow("cap too high") << QStringLiteral("cap 501")
                                      << QStringLiteral("键 \"max_parallel\" 必须是 0 到 500");
        QTest::newRow("host with scheme") << QStringLiteral("host") << QStringLiteral("主机名不可用");
        QTest::newRow("host twice") << QStringLiteral("twice")
                                    << QStringLiteral("主机表第 2 行：主机 \"www.baidu.com\" 在前面已经有了");
        QTest::newRow("values without a host") << QStringLiteral("nameless") << QStringLiteral("主机名是空的");
        QTest::newRow("socks5 proxy") << QStringLiteral("socks5") << QStringLiteral("代理第 2 行：不支持 socks5://");
        QTest::newRow("edited masked line") << QStringLiteral("port") << QStringLiteral("请重新填写它的密码");
        QTest::newRow("longest pause below the first") << QStringLiteral("pauses") << QStringLiteral("\"max_pause_s\"");
        QTest::newRow("webhook not http") << QStringLiteral("ftp hook") << QStringLiteral("http:// 或 https://");
        QTest::newRow("webhook without host") << QStringLiteral("hostless hook") << QStringLiteral("缺少主机名");
        QTest::newRow("edited masked webhook")
            << QStringLiteral("masked hook") << QStringLiteral("请重新填写其中的口令");
    }

    void refusesABadValue()
    {
        QFETCH(QString, edit);
        QFETCH(QString, says);
        const auto window = Open();
        QVERIFY(window);
        QTableWidget* hosts = Hosts(window.get());
        const std::map<QString, std::function<void()>> edits{
            {QStringLiteral("gap abc"), [&] { TypeIntoCell(hosts, 0, 1, QStringLiteral("abc")); }},
            {QStringLiteral("gap -5"), [&] { TypeIntoCell(hosts, 0, 1, QStringLiteral("-5")); }},
            {QStringLiteral("cap 501"), [&] { TypeIntoCell(hosts, 0, 3, QStringLiteral("501")); }},
            {QStringLiteral("host"), [&] { TypeIntoCell(hosts, 0, 0, QStringLiteral("https://www.baidu.com")); }},
            {QStringLiteral("twice"),
             [&] {
                 Click(window.get(), "addHost");
                 TypeIntoCell(hosts, 1, 0, QStringLiteral("WWW.baidu.com"));
             }},
            {QStringLiteral("nameless"),
             [&] {
                 Click(window.get(), "addHost");
                 TypeIntoCell(hosts, 1, 1, QStringLiteral("5"));
             }},
            {QStringLiteral("socks5"),
             [&] { Proxies(window.get())->appendPlainText(QStringLiteral("socks5://10.0.0.2:1080")); }},
            {QStringLiteral("port"),
             [&] { Proxies(window.get())->setPlainText(QStringLiteral("http://user:***@10.0.0.1:8081")); }},
            {QStringLiteral("ftp hook"),
             [&] { Webhook(window.get())->setText(QStringLiteral("ftp://hooks.example.com/send?token=s3cret")); }},
            {QStringLiteral("hostless hook"),
             [&] { Webhook(window.get())->setText(QStringLiteral("https://:443/send?token=s3cret")); }},
            {QStringLiteral("masked hook"),
             [&] { Webhook(window.get())->setText(QStringLiteral("https://hooks.example.com/send2?token=***")); }},
            {QStringLiteral("pauses"),
             [&] {
                 Spin(window.get(), "firstPause")->setValue(60);
                 Spin(window.get(), "maxPause")->setValue(10);
             }},
        };
        edits.at(edit)();
        Click(window.get(), "save");

        QCOMPARE(messages_.size(), 1);
        QVERIFY2(messages_.front().contains(says), qPrintable(messages_.front()));
        QVERIFY2(!messages_.front().contains(QStringLiteral("s3cret")), qPrintable(messages_.front()));
        QVERIFY2(!messages_.front().contains(QStringLiteral("hushhush")), qPrintable(messages_.front()));
        QVERIFY(window->isVisible());
        QVERIFY(window->result() != QDialog::Accepted);
        QCOMPARE(Text(), kFile);
    }

    void showsPasswordsMaskedAndKeepsThem()
    {
        const auto window = Open();
        QVERIFY(window);
        QCOMPARE(Proxies(window.get())->toPlainText(), QStringLiteral("http://user:***@10.0.0.1:8080"));
        QCOMPARE(Webhook(window.get())->text(), QStringLiteral("https://hooks.example.com/send?token=***"));
        for (QWidget* widget : window->findChildren<QWidget*>()) {
            QString shown = widget->property("text").toString() + widget->toolTip() + widget->accessibleName();
            if (auto* edit = qobject_cast<QPlainTextEdit*>(widget))
                shown += edit->toPlainText();
            for (const QString& secret : {QStringLiteral("s3cret"), QStringLiteral("hushhush")})
                QVERIFY2(!shown.contains(secret), qPrintable(widget->objectName()));
        }

        Spin(window.get(), "restSeconds")->setValue(60);
        Click(window.get(), "save");
        QCOMPARE(messages_, QStringList());
        QCOMPARE(Text(), kFile + "rest_s = 60\n");
    }

    void aRewrittenProxyLineTakesItsNewPassword()
    {
        const auto window = Open();
        QVERIFY(window);
        Proxies(window.get())
            ->setPlainText(QStringLiteral("\nhttp://user:n3w@10.0.0.1:8081\n\nsocks5h://10.0.0.2:1080\n"));
        Click(window.get(), "save");
        QCOMPARE(messages_, QStringList());
        QCOMPARE(window->Saved().proxies.list,
                 (std::vector<std::string>{"http://user:n3w@10.0.0.1:8081", "socks5h://10.0.0.2:1080"}));
        QVERIFY(Text().find("s3cret") == std::string::npos);
    }

    void aRetypedWebhookTakesItsNewTokenAndEmptyTurnsItOff()
    {
        const auto window = Open();
        QVERIFY(window);
        Webhook(window.get())->setText(QStringLiteral(" https://hooks.example.com/send?token=n3w "));
        Spin(window.get(), "rankDropPages")->setValue(2);
        Click(window.get(), "save");
        QCOMPARE(messages_, QStringList());
        QCOMPARE(window->Saved().alerts.webhook, std::string("https://hooks.example.com/send?token=n3w"));
        QCOMPARE(window->Saved().alerts.rankDropPages, 2);
        QVERIFY(Text().find("hushhush") == std::string::npos);

        const auto again = Open();
        QVERIFY(again);
        QCOMPARE(Spin(again.get(), "rankDropPages")->text(), QStringLiteral("2 页或更多"));
        Spin(again.get(), "rankDropPages")->setValue(0);
        QCOMPARE(Spin(again.get(), "rankDropPages")->text(), QStringLiteral("不提醒"));
        Webhook(again.get())->clear();
        Click(again.get(), "save");
        QCOMPARE(messages_, QStringList());
        QCOMPARE(again->Saved().alerts, AlertSettings{});
        QVERIFY(Text().find("n3w") == std::string::npos);
    }

    void addsAndRemovesHosts()
    {
        const auto window = Open();
        QVERIFY(window);
        QTableWidget* hosts = Hosts(window.get());
        Click(window.get(), "addHost");
        QCOMPARE(hosts->rowCount(), 2);
        TypeIntoCell(hosts, 1, 0, QStringLiteral("WWW.ip138.com"));
        TypeIntoCell(hosts, 1, 1, QStringLiteral("2000"));
        hosts->setCurrentCell(0, 0);
        Click(window.get(), "removeHost");
        // A row added and left empty is no host.
        Click(window.get(), "addHost");
        Click(window.get(), "save");

        QCOMPARE(messages_, QStringList());
        const SettingsResult reread = LoadSettings(file_);
        QVERIFY(std::holds_alternative<Settings>(reread));
        const std::map<std::string, HostPacing> expected{{"www.ip138.com", {2000, 0, 0}}};
        QVERIFY(std::get<Settings>(reread).hosts == expected);
        QVERIFY(Text().rfind("# 我的设置\n", 0) == 0);
    }

    void aBadFileOpensNoWindow()
    {
        Put("[backoff]\ntries = 0\n");
        bool opened = false;
        // Should a window open, it is closed again, so the test fails instead of waiting.
        QTimer closer;
        connect(&closer, &QTimer::timeout, [&] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                opened = true;
                modal->close();
            }
        });
        closer.start(50);
        const std::optional<Settings> saved =
            EditSettings(nullptr, file_, [this](const QString& message) { messages_ << message; });
        QVERIFY(!saved.has_value());
        QVERIFY(!opened);
        QCOMPARE(messages_.size(), 1);
        QVERIFY2(messages_.front().contains(QStringLiteral("tarvelo.toml 第 2 行：键 \"tries\"")),
                 qPrintable(messages_.front()));
        QCOMPARE(Text(), std::string("[backoff]\ntries = 0\n"));
    }
};

}  // namespace tarvelo

TARVELO_WINDOW_TEST_MAIN(tarvelo::SettingsWindowTest)
#include "settings_window_test.moc"
